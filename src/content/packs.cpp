#include "content/packs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <unordered_map>

#include "content/mods.hpp"
#include "content/profile_files.hpp"
#include "core/checks.hpp"
#include "core/text.hpp"

namespace qv {

namespace fs = std::filesystem;
namespace rp = resourcepacks;

namespace resourcepacks {

namespace {
std::vector<std::string> string_list(const Json& v) {
  if (!v.is_array()) throw_invalid_type(v, "a sequence");
  std::vector<std::string> out;
  for (const auto& item : v) out.push_back(json_string(item));
  return out;
}
bool ends_with_zip(std::string_view filename) { return unicode_lower(filename).ends_with(".zip"); }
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

const catalogue::VersionFile* pack_file_of_version(const catalogue::Version& version) {
  for (const auto& f : version.files)
    if (f.primary && ends_with_zip(f.filename)) return &f;
  for (const auto& f : version.files)
    if (ends_with_zip(f.filename)) return &f;
  return nullptr;
}

}  // namespace resourcepacks

namespace {

constexpr auto kPack = catalogue::Kind::Pack;
constexpr const char* kInUse = "The texture pack is in use. Close the game and try again. ({})";
constexpr std::string_view kZip = ".zip";

bool in_table(std::span<const std::string_view> table, const std::string& value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

bool is_pack_name(std::string_view name) { return is_bare_file_name(name); }

bool is_pack_file(std::string_view name) {
  return unicode_lower(name).ends_with(kZip) && !name.starts_with('.') && is_pack_name(name);
}

std::vector<fs::path> pack_candidates(const fs::path& folder, const std::string& key) { return {folder / key}; }

Json opt_json(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Search

Result<Json> packs_search(const CatalogueContext& ctx, const std::string& id, const rp::Filters& filters,
                          std::uint64_t offset) {
  auto profile = profile_dir_and_version(*ctx.state, id);
  if (!profile) return fail(profile.error());
  const std::string& mc = profile->second;
  const std::string query = trim_unicode(filters.query);

  std::string index;
  if (!filters.sort.empty()) {
    if (!in_table(rp::PACK_SORTS, filters.sort)) return fail_msg("Unknown sort order.");
    index = filters.sort;
  } else {
    index = query.empty() ? "downloads" : "relevance";
  }

  Json facets = Json::array({Json::array({"project_type:resourcepack"})});
  if (filters.thisVersion) facets.push_back(Json::array({"versions:" + mc}));
  Json resolutions = Json::array();
  for (const auto& r : filters.resolutions) {
    if (!in_table(rp::PACK_RESOLUTIONS, r)) return fail_msg("Unknown resolution filter.");
    resolutions.push_back("categories:" + r);
  }
  if (!resolutions.empty()) facets.push_back(std::move(resolutions));
  for (const auto& c : filters.categories) {
    if (!in_table(rp::PACK_CATEGORIES, c)) return fail_msg("Unknown filter \"" + c + "\".");
    facets.push_back(Json::array({"categories:" + c}));
  }

  const modrinth::Client client(*ctx.state->http, ctx.modrinth_base);
  auto result = client.get(search_url(client, query, facets, index, offset),
                           catalogue::of_kind(catalogue::read_search_result, kPack));
  if (!result) return fail(result.error());
  return catalogue::to_json(*result);
}

// ---------------------------------------------------------------------------------------------
// Install

std::vector<catalogue::Version> keep_versions_with_pack_file(std::vector<catalogue::Version> versions) {
  std::erase_if(versions, [](const catalogue::Version& v) { return rp::pack_file_of_version(v) == nullptr; });
  return versions;
}

Result<std::string> pack_file_name(std::string_view filename) {
  auto name = catalogue_file_name(filename, is_pack_file);
  if (!name) return fail_msg("Unexpected texture pack file \"" + std::string(filename) + "\".");
  return *name;
}

std::optional<std::pair<std::string, PackMeta>> find_pack_meta_by_project(const MetaStore<PackMeta>& store,
                                                                          std::string_view project_id) {
  for (const auto& [key, meta] : store.files)
    if (meta.projectId == project_id) return std::pair{key, meta};
  return std::nullopt;
}

bool pack_up_to_date(const std::optional<std::pair<std::string, PackMeta>>& old, const std::string& file,
                     const std::string& version_id, const fs::path& packs_folder) {
  return old && old->first == file && old->second.versionId == version_id && is_regular_file_at(packs_folder / file);
}

Result<Json> packs_install(const CatalogueContext& ctx, const std::string& id, const std::string& project_id) {
  AppState& state = *ctx.state;
  auto profile = profile_dir_and_version(state, id);
  if (!profile) return fail(profile.error());
  const fs::path instance = profile->first;
  const std::string mc = profile->second;
  if (auto r = guard_packs_change(state, id); !r) return fail(r.error());
  auto busy = acquire_busy(ctx.state, id, BusyWith::PackInstall);
  if (!busy) return fail(busy.error());

  const modrinth::Client client(*state.http, ctx.modrinth_base);
  auto project = client.get(client.url("/project/" + modrinth::segment(project_id)),
                            catalogue::of_kind(catalogue::read_project, kPack));
  if (!project) return fail(project.error());
  if (!project->project_type.empty() && project->project_type != "resourcepack")
    return fail_msg(project->title + " is not a texture pack.");
  auto listed = client.get(client.url("/project/" + modrinth::segment(project->id) + "/version"),
                           catalogue::of_kind(catalogue::read_versions, kPack));
  if (!listed) return fail(listed.error());
  const auto versions = keep_versions_with_pack_file(std::move(*listed));
  if (versions.empty()) return fail_msg(project->title + " has no downloadable texture pack.");
  auto chosen = std::find_if(versions.begin(), versions.end(), [&](const catalogue::Version& v) {
    return std::find(v.game_versions.begin(), v.game_versions.end(), mc) != v.game_versions.end();
  });
  const bool other_version = chosen == versions.end();
  const catalogue::Version& version = other_version ? versions.front() : *chosen;
  const catalogue::VersionFile& file = *rp::pack_file_of_version(version);
  auto name = pack_file_name(file.filename);
  if (!name) return fail(name.error());

  const fs::path folder = instance / "resourcepacks";
  if (auto r = create_dir_all(folder); !r) return fail(r.error());
  const auto old = find_pack_meta_by_project(load_meta_locked<PackMeta>(instance), project->id);
  auto answer = [&](bool up_to_date) {
    Json j = Json::object();
    j["title"] = project->title;
    j["file"] = *name;
    j["otherVersion"] = other_version;
    j["upToDate"] = up_to_date;
    return j;
  };
  if (pack_up_to_date(old, *name, version.id, folder)) return answer(true);

  if (auto r = download_catalogue_file(*state.http, file, folder / *name, project->title); !r) return fail(r.error());

  std::optional<std::string> drop;
  if (old && old->first != *name) {
    if (auto r = rename_pack_in_options(instance, old->first, *name); !r) return fail(r.error());
    // A key from the store file names something on disk only when it is a bare name; unlink(2)
    // never removes a folder and removes a link itself, not what it points at.
    if (check_pack_file_name(old->first)) (void)::unlink((folder / old->first).c_str());
    drop = old->first;
  }
  const PackMeta meta{project->id, version.id, version.version_number, project->title, project->icon_url};
  if (auto r = store_put(instance, drop, *name, meta); !r) return fail(r.error());
  return answer(false);
}

// ---------------------------------------------------------------------------------------------
// Installed packs

const PackMeta* pack_meta_lookup(const MetaStore<PackMeta>& store, const std::string& file) {
  auto it = store.files.find(file);
  return it == store.files.end() ? nullptr : &it->second;
}

bool pack_order(const InstalledPack& a, const InstalledPack& b) {
  if (a.priority.has_value() != b.priority.has_value()) return a.priority.has_value();
  if (a.priority && *a.priority != *b.priority) return *a.priority < *b.priority;
  return a.sort_title < b.sort_title;
}

Result<Json> packs_list(AppState& state, const std::string& id) {
  auto profile = profile_dir_and_version(state, id);
  if (!profile) return fail(profile.error());
  const fs::path instance = profile->first;

  StoreLock lock(instance, kPacksMetaFile);
  auto store = load_packs_meta(instance);
  std::vector<std::string> active;
  if (auto lines = read_options_lines(instance)) active = options_string_list(*lines, "resourcePacks");
  // Counted from the end; an entry listed twice keeps the number of its place nearer the start.
  std::unordered_map<std::string, std::uint64_t> priorities;
  std::uint64_t n = 0;
  for (auto it = active.rbegin(); it != active.rend(); ++it)
    if (it->starts_with("file/")) priorities.insert_or_assign(*it, ++n);

  std::set<std::string> seen;
  std::vector<InstalledPack> list;
  auto entries = list_content_folder(instance / "resourcepacks");
  if (!entries) return fail(entries.error());
  for (const auto& entry : *entries) {
    std::string name = lossy_utf8(entry.path().filename().native());
    if (name.starts_with('.')) continue;
    std::error_code dec;
    const bool folder = fs::is_directory(entry.path(), dec);
    if (!folder && !unicode_lower(name).ends_with(kZip)) continue;
    seen.insert(name);
    InstalledPack pack{name, std::nullopt, folder, {}, {}, pack_meta_lookup(store, name)};
    if (auto p = priorities.find("file/" + name); p != priorities.end()) pack.priority = p->second;
    if (pack.meta) {
      pack.title = pack.meta->title;
    } else {
      pack.title = name;
      while (pack.title.ends_with(kZip)) pack.title.resize(pack.title.size() - kZip.size());
    }
    pack.sort_title = unicode_lower(pack.title);
    list.push_back(std::move(pack));
  }

  // The rows point into the store: copy what they show before pruning it.
  Json rows = Json::array();
  std::stable_sort(list.begin(), list.end(), pack_order);
  for (const auto& p : list) {
    Json j = Json::object();
    j["file"] = p.file;
    j["active"] = p.priority.has_value();
    j["priority"] = p.priority ? Json(*p.priority) : Json(nullptr);
    j["folder"] = p.folder;
    j["title"] = p.title;
    j["projectId"] = p.meta ? Json(p.meta->projectId) : Json(nullptr);
    j["versionNumber"] = p.meta ? Json(p.meta->versionNumber) : Json(nullptr);
    j["iconUrl"] = p.meta ? opt_json(p.meta->iconUrl) : Json(nullptr);
    rows.push_back(std::move(j));
  }
  if (auto r = store_prune(instance, store, seen); !r) return fail(r.error());
  return rows;
}

Status packs_remove(AppState& state, const std::string& id, const std::string& file) {
  auto profile = profile_dir_and_version(state, id);
  if (!profile) return fail(profile.error());
  const fs::path instance = profile->first;
  if (auto r = guard_packs_change(state, id); !r) return r;
  if (auto r = check_pack_file_name(file); !r) return r;

  // Looked at without following links: a link is removed itself, whatever it points at, and a
  // real folder is removed without following the links inside it.
  const fs::path path = pack_path(instance, file);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      std::error_code ec;
      fs::remove_all(path, ec);
      if (ec) return fail(in_use_error(kInUse, ec.value()));
    } else if (S_ISLNK(st.st_mode) || S_ISREG(st.st_mode)) {
      if (::unlink(path.c_str()) != 0) return fail(in_use_error(kInUse, errno));
    }
  }
  if (auto r = remove_pack_from_options(instance, file); !r) return r;
  return store_erase<PackMeta>(instance, file);
}

Status packs_open_folder(Shell& shell, AppState& state, const std::string& id) {
  return open_profile_folder(shell, state, id, "resourcepacks");
}

// ---------------------------------------------------------------------------------------------
// Updates

Result<Json> packs_updates(const CatalogueContext& ctx, const std::string& id) {
  return check_updates<PackMeta>(ctx, id, "resourcepacks", is_pack_name, pack_candidates, "minecraft",
                                 catalogue::of_kind(catalogue::read_version_map, kPack));
}

}  // namespace qv
