#include "content/catalogue_records.hpp"

#include <algorithm>

namespace qv::catalogue {

namespace {

using strict::Field;
using P = Field::Presence;

std::optional<std::string> opt_string(const JsonNode& n) { return strict::optional(n, strict::string); }
std::vector<std::string> strings(const JsonNode& n) { return strict::list(n, strict::string); }

auto text(std::string& out) {
  return [&out](const JsonNode& n) { out = strict::string(n); };
}
auto opt_text(std::optional<std::string>& out) {
  return [&out](const JsonNode& n) { out = opt_string(n); };
}
auto texts(std::vector<std::string>& out) {
  return [&out](const JsonNode& n) { out = strings(n); };
}

// One field that may come under either of two keys (the page's camelCase and the catalogue's
// snake_case). Both keys in one object is a repeated field.
class Aliased {
 public:
  explicit Aliased(std::string_view name) : name_(name) {}
  template <class F>
  auto reader(F&& read) {
    return [this, read](const JsonNode& n) {
      if (seen_) throw JsonReadError("duplicate field `" + std::string(name_) + "`");
      seen_ = true;
      read(n);
    };
  }
  void require() const {
    if (!seen_) throw JsonReadError("missing field `" + std::string(name_) + "`");
  }

 private:
  std::string_view name_;
  bool seen_ = false;
};

Dependency read_dependency(const JsonNode& v) {
  Dependency d;
  strict::record(v, "struct Dependency",
                 {
                     {"project_id", P::Optional, opt_text(d.project_id)},
                     {"version_id", P::Optional, opt_text(d.version_id)},
                     {"dependency_type", P::Required, text(d.dependency_type)},
                 });
  return d;
}

VersionFile read_version_file(const JsonNode& v) {
  VersionFile f;
  strict::record(v, "struct VersionFile",
                 {
                     {"url", P::Required, text(f.url)},
                     {"filename", P::Required, text(f.filename)},
                     {"primary", P::Required, [&](const JsonNode& n) { f.primary = strict::boolean(n); }},
                     {"hashes", P::Required,
                      [&](const JsonNode& n) {
                        auto m = strict::map(n, strict::string);
                        f.hashes = std::map<std::string, std::string>(m.begin(), m.end());
                      }},
                     {"size", P::Optional, [&](const JsonNode& n) { f.size = strict::optional(n, strict::u64); }},
                 });
  return f;
}

SearchHit read_hit(const JsonNode& v, Kind kind) {
  SearchHit h;
  Aliased project("projectId");
  Aliased icon("iconUrl");
  Aliased display("displayCategories");
  Aliased featured("featuredGallery");
  const Field project_camel{"projectId", P::Optional, project.reader(text(h.project_id))};
  const Field project_snake{"project_id", P::Optional, project.reader(text(h.project_id))};
  const Field slug{"slug", P::Required, text(h.slug)};
  const Field title{"title", P::Required, text(h.title)};
  const Field author{"author", P::Required, text(h.author)};
  const Field description{"description", P::Required, text(h.description)};
  const Field icon_camel{"iconUrl", P::Optional, icon.reader(opt_text(h.icon_url))};
  const Field icon_snake{"icon_url", P::Optional, icon.reader(opt_text(h.icon_url))};
  const Field downloads{"downloads", P::Required, [&](const JsonNode& n) { h.downloads = strict::u64(n); }};
  const Field categories{"categories", P::List, texts(h.categories)};
  if (kind == Kind::Mod) {
    strict::record(v, "struct SearchHit",
                   {project_camel, project_snake, slug, title, author, description, icon_camel, icon_snake, downloads,
                    categories});
  } else {
    strict::record(v, "struct SearchHit",
                   {project_camel,
                    project_snake,
                    slug,
                    title,
                    author,
                    description,
                    icon_camel,
                    icon_snake,
                    downloads,
                    categories,
                    {"displayCategories", P::List, display.reader(texts(h.display_categories))},
                    {"display_categories", P::List, display.reader(texts(h.display_categories))},
                    {"gallery", P::List, texts(h.gallery)},
                    {"featuredGallery", P::Optional, featured.reader(opt_text(h.featured_gallery))},
                    {"featured_gallery", P::Optional, featured.reader(opt_text(h.featured_gallery))},
                    {"versions", P::List, texts(h.versions)}});
  }
  project.require();
  return h;
}

}  // namespace

Project read_project(const JsonNode& v, Kind kind) {
  Project p;
  const Field id{"id", P::Required, text(p.id)};
  const Field title{"title", P::Required, text(p.title)};
  const Field icon{"icon_url", P::Optional, opt_text(p.icon_url)};
  if (kind == Kind::Mod)
    strict::record(v, "struct Project", {id, title, icon});
  else
    strict::record(v, "struct Project", {id, title, icon, {"project_type", P::Optional, text(p.project_type)}});
  return p;
}

Version read_version(const JsonNode& v, Kind kind) {
  Version out;
  const Field id{"id", P::Required, text(out.id)};
  const Field number{"version_number", P::Required, text(out.version_number)};
  const Field files{"files", P::Required, [&](const JsonNode& n) { out.files = strict::list(n, read_version_file); }};
  if (kind == Kind::Mod)
    strict::record(
        v, "struct Version",
        {id,
         {"project_id", P::Required, text(out.project_id)},
         number,
         files,
         {"dependencies", P::List, [&](const JsonNode& n) { out.dependencies = strict::list(n, read_dependency); }}});
  else
    strict::record(v, "struct Version", {id, number, {"game_versions", P::List, texts(out.game_versions)}, files});
  return out;
}

std::vector<Version> read_versions(const JsonNode& v, Kind kind) {
  return strict::list(v, [kind](const JsonNode& item) { return read_version(item, kind); });
}

SearchResult read_search_result(const JsonNode& v, Kind kind) {
  SearchResult r;
  r.kind = kind;
  Aliased total("total");
  strict::record(v, "struct SearchResult",
                 {
                     {"hits", P::Required,
                      [&](const JsonNode& n) {
                        r.hits = strict::list(n, [kind](const JsonNode& h) { return read_hit(h, kind); });
                      }},
                     {"total", P::Optional, total.reader([&](const JsonNode& n) { r.total = strict::u64(n); })},
                     {"total_hits", P::Optional, total.reader([&](const JsonNode& n) { r.total = strict::u64(n); })},
                     {"offset", P::Required, [&](const JsonNode& n) { r.offset = strict::u64(n); }},
                 });
  total.require();
  // A catalogue that sends more than it was asked for does not reach the page whole.
  if (r.hits.size() > kSearchPageSize) r.hits.resize(kSearchPageSize);
  r.next_offset = r.offset + r.hits.size();
  return r;
}

std::map<std::string, Version> read_version_map(const JsonNode& v, Kind kind) {
  auto m = strict::map(v, [kind](const JsonNode& item) { return read_version(item, kind); });
  return {std::make_move_iterator(m.begin()), std::make_move_iterator(m.end())};
}

Json to_json(const SearchHit& hit, Kind kind) {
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
  if (kind == Kind::Pack) {
    j["displayCategories"] = hit.display_categories;
    j["gallery"] = hit.gallery;
    j["featuredGallery"] = opt(hit.featured_gallery);
    j["versions"] = hit.versions;
  }
  return j;
}

Json to_json(const SearchResult& result) {
  Json hits = Json::array();
  for (const auto& h : result.hits) hits.push_back(to_json(h, result.kind));
  Json j = Json::object();
  j["hits"] = std::move(hits);
  j["total"] = result.total;
  j["offset"] = result.offset;
  j["nextOffset"] = result.next_offset;
  return j;
}

std::optional<std::string> hashes_sha1(const std::map<std::string, std::string>& hashes) {
  if (auto it = hashes.find("sha1"); it != hashes.end()) return it->second;
  return std::nullopt;
}

}  // namespace qv::catalogue
