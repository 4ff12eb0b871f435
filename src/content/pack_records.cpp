#include "content/pack_records.hpp"

#include "content/mods.hpp"
#include "content/record_fields.hpp"

namespace qv::resourcepacks {

namespace {

using catalogue::Aliased;
using strict::Field;
using P = Field::Presence;

using catalogue::opt_string;
using catalogue::strings;

Version read_version(const JsonNode& v) {
  Version out;
  strict::record(
      v, "struct Version",
      {
          {"id", P::Required, [&](const JsonNode& n) { out.id = strict::string(n); }},
          {"version_number", P::Required, [&](const JsonNode& n) { out.version_number = strict::string(n); }},
          {"game_versions", P::List, [&](const JsonNode& n) { out.game_versions = strings(n); }},
          {"files", P::Required, [&](const JsonNode& n) { out.files = strict::list(n, mods::read_version_file); }},
      });
  return out;
}

SearchHit read_hit(const JsonNode& v) {
  SearchHit h;
  Aliased project("projectId");
  Aliased icon("iconUrl");
  Aliased display("displayCategories");
  Aliased featured("featuredGallery");
  auto text = [](std::string& out) { return [&out](const JsonNode& n) { out = strict::string(n); }; };
  auto list = [](std::vector<std::string>& out) { return [&out](const JsonNode& n) { out = strings(n); }; };
  auto opt = [](std::optional<std::string>& out) { return [&out](const JsonNode& n) { out = opt_string(n); }; };
  strict::record(v, "struct SearchHit",
                 {
                     {"projectId", P::Optional, project.reader(text(h.project_id))},
                     {"project_id", P::Optional, project.reader(text(h.project_id))},
                     {"slug", P::Required, text(h.slug)},
                     {"title", P::Required, text(h.title)},
                     {"author", P::Required, text(h.author)},
                     {"description", P::Required, text(h.description)},
                     {"iconUrl", P::Optional, icon.reader(opt(h.icon_url))},
                     {"icon_url", P::Optional, icon.reader(opt(h.icon_url))},
                     {"downloads", P::Required, [&](const JsonNode& n) { h.downloads = strict::u64(n); }},
                     {"categories", P::List, list(h.categories)},
                     {"displayCategories", P::List, display.reader(list(h.display_categories))},
                     {"display_categories", P::List, display.reader(list(h.display_categories))},
                     {"gallery", P::List, list(h.gallery)},
                     {"featuredGallery", P::Optional, featured.reader(opt(h.featured_gallery))},
                     {"featured_gallery", P::Optional, featured.reader(opt(h.featured_gallery))},
                     {"versions", P::List, list(h.versions)},
                 });
  project.require();
  return h;
}

bool ends_with_zip(std::string_view filename) { return unicode_lower(filename).ends_with(".zip"); }

std::vector<std::string> string_list(const Json& v) {
  if (!v.is_array()) throw_invalid_type(v, "a sequence");
  std::vector<std::string> out;
  for (const auto& item : v) out.push_back(json_string(item));
  return out;
}

}  // namespace

Filters read_filters(const Json& v) {
  ObjectReader r(v, "struct Filters");
  Filters f;
  f.query = r.str_or("query", "");
  f.sort = r.str_or("sort", "");
  f.thisVersion = r.bool_or("thisVersion", false);
  if (const Json* res = r.find("resolutions")) f.resolutions = string_list(*res);
  if (const Json* cat = r.find("categories")) f.categories = string_list(*cat);
  return f;
}

Project read_project(const JsonNode& v) {
  Project p;
  strict::record(v, "struct Project",
                 {
                     {"id", P::Required, [&](const JsonNode& n) { p.id = strict::string(n); }},
                     {"title", P::Required, [&](const JsonNode& n) { p.title = strict::string(n); }},
                     {"icon_url", P::Optional, [&](const JsonNode& n) { p.icon_url = opt_string(n); }},
                     {"project_type", P::Optional, [&](const JsonNode& n) { p.project_type = strict::string(n); }},
                 });
  return p;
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
  auto opt = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); };
  Json j = Json::object();
  j["projectId"] = hit.project_id;
  j["slug"] = hit.slug;
  j["title"] = hit.title;
  j["author"] = hit.author;
  j["description"] = hit.description;
  j["iconUrl"] = opt(hit.icon_url);
  j["downloads"] = hit.downloads;
  j["categories"] = hit.categories;
  j["displayCategories"] = hit.display_categories;
  j["gallery"] = hit.gallery;
  j["featuredGallery"] = opt(hit.featured_gallery);
  j["versions"] = hit.versions;
  return j;
}

Json to_json(const SearchResult& result) { return catalogue::search_result_json(result); }

const VersionFile* pack_file_of_version(const Version& version) {
  for (const auto& f : version.files)
    if (f.primary && ends_with_zip(f.filename)) return &f;
  for (const auto& f : version.files)
    if (ends_with_zip(f.filename)) return &f;
  return nullptr;
}

}  // namespace qv::resourcepacks
