#include "content/mod_records.hpp"

#include "content/record_fields.hpp"

namespace qv::mods {

namespace {

using strict::Field;
using P = Field::Presence;

using catalogue::opt_string;
using catalogue::strings;

using catalogue::Aliased;

Dependency read_dependency(const JsonNode& v) {
  Dependency d;
  strict::record(
      v, "struct Dependency",
      {
          {"project_id", P::Optional, [&](const JsonNode& n) { d.project_id = opt_string(n); }},
          {"version_id", P::Optional, [&](const JsonNode& n) { d.version_id = opt_string(n); }},
          {"dependency_type", P::Required, [&](const JsonNode& n) { d.dependency_type = strict::string(n); }},
      });
  return d;
}

SearchHit read_hit(const JsonNode& v) {
  SearchHit h;
  Aliased project("projectId");
  Aliased icon("iconUrl");
  strict::record(
      v, "struct SearchHit",
      {
          {"projectId", P::Optional, project.reader([&](const JsonNode& n) { h.project_id = strict::string(n); })},
          {"project_id", P::Optional, project.reader([&](const JsonNode& n) { h.project_id = strict::string(n); })},
          {"slug", P::Required, [&](const JsonNode& n) { h.slug = strict::string(n); }},
          {"title", P::Required, [&](const JsonNode& n) { h.title = strict::string(n); }},
          {"author", P::Required, [&](const JsonNode& n) { h.author = strict::string(n); }},
          {"description", P::Required, [&](const JsonNode& n) { h.description = strict::string(n); }},
          {"iconUrl", P::Optional, icon.reader([&](const JsonNode& n) { h.icon_url = opt_string(n); })},
          {"icon_url", P::Optional, icon.reader([&](const JsonNode& n) { h.icon_url = opt_string(n); })},
          {"downloads", P::Required, [&](const JsonNode& n) { h.downloads = strict::u64(n); }},
          {"categories", P::List, [&](const JsonNode& n) { h.categories = strings(n); }},
      });
  project.require();
  return h;
}

}  // namespace

VersionFile read_version_file(const JsonNode& v) {
  VersionFile f;
  strict::record(v, "struct VersionFile",
                 {
                     {"url", P::Required, [&](const JsonNode& n) { f.url = strict::string(n); }},
                     {"filename", P::Required, [&](const JsonNode& n) { f.filename = strict::string(n); }},
                     {"primary", P::Required, [&](const JsonNode& n) { f.primary = strict::boolean(n); }},
                     {"hashes", P::Required,
                      [&](const JsonNode& n) {
                        auto m = strict::map(n, strict::string);
                        f.hashes = std::map<std::string, std::string>(m.begin(), m.end());
                      }},
                 });
  return f;
}

Project read_project(const JsonNode& v) {
  Project p;
  strict::record(v, "struct Project",
                 {
                     {"id", P::Required, [&](const JsonNode& n) { p.id = strict::string(n); }},
                     {"title", P::Required, [&](const JsonNode& n) { p.title = strict::string(n); }},
                     {"icon_url", P::Optional, [&](const JsonNode& n) { p.icon_url = opt_string(n); }},
                 });
  return p;
}

Version read_version(const JsonNode& v) {
  Version out;
  strict::record(
      v, "struct Version",
      {
          {"id", P::Required, [&](const JsonNode& n) { out.id = strict::string(n); }},
          {"project_id", P::Required, [&](const JsonNode& n) { out.project_id = strict::string(n); }},
          {"version_number", P::Required, [&](const JsonNode& n) { out.version_number = strict::string(n); }},
          {"files", P::Required, [&](const JsonNode& n) { out.files = strict::list(n, read_version_file); }},
          {"dependencies", P::List, [&](const JsonNode& n) { out.dependencies = strict::list(n, read_dependency); }},
      });
  return out;
}

std::vector<Version> read_versions(const JsonNode& v) { return strict::list(v, read_version); }

SearchResult read_search_result(const JsonNode& v) {
  return catalogue::read_search_result<SearchResult>(v, "struct SearchResult", read_hit);
}

std::map<std::string, Version> read_version_map(const JsonNode& v) {
  auto m = strict::map(v, read_version);
  return {std::make_move_iterator(m.begin()), std::make_move_iterator(m.end())};
}

Json to_json(const SearchHit& hit) {
  Json j = Json::object();
  j["projectId"] = hit.project_id;
  j["slug"] = hit.slug;
  j["title"] = hit.title;
  j["author"] = hit.author;
  j["description"] = hit.description;
  j["iconUrl"] = hit.icon_url ? Json(*hit.icon_url) : Json(nullptr);
  j["downloads"] = hit.downloads;
  j["categories"] = hit.categories;
  return j;
}

Json to_json(const SearchResult& result) { return catalogue::search_result_json(result); }

std::optional<std::string> hashes_sha1(const std::map<std::string, std::string>& hashes) {
  if (auto it = hashes.find("sha1"); it != hashes.end()) return it->second;
  return std::nullopt;
}

}  // namespace qv::mods
