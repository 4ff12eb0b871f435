#pragma once
// The resource packs of one profile: catalogue search with filters, install (which is also the
// update), the list of the resourcepacks folder with the game's order from options.txt,
// switching a pack on or off, removal, the folder in the file manager and the update check.
// A pack is named by its file or folder name in "resourcepacks".
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/catalogue.hpp"
#include "content/catalogue_records.hpp"
#include "content/meta_store.hpp"
#include "content/options_file.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/shell.hpp"

namespace qv {

namespace resourcepacks {

// The filter values that the search accepts, each looked up only in its own table.
inline constexpr std::array<std::string_view, 5> PACK_SORTS = {"relevance", "downloads", "follows", "newest",
                                                               "updated"};
inline constexpr std::array<std::string_view, 8> PACK_RESOLUTIONS = {"8x-", "16x",  "32x",  "48x",
                                                                     "64x", "128x", "256x", "512x+"};
inline constexpr std::array<std::string_view, 21> PACK_CATEGORIES = {
    "vanilla-like", "realistic", "simplistic", "themed", "combat", "decoration",   "tweaks",
    "utility",      "cursed",    "modded",     "audio",  "blocks", "core-shaders", "entities",
    "environment",  "equipment", "fonts",      "gui",    "items",  "locale",       "models"};

// The search's "filters" argument; every key may be absent.
struct Filters {
  std::string query;
  std::string sort;
  bool thisVersion = false;
  std::vector<std::string> resolutions;
  std::vector<std::string> categories;
};

// The page's argument: an object whose present keys carry their types (null refused).
Filters read_filters(const Json& v);

// The version's pack file: the first primary file whose lower-cased name ends with ".zip",
// else the first such file of any kind; none when the version has no ".zip" file.
const catalogue::VersionFile* pack_file_of_version(const catalogue::Version& version);

}  // namespace resourcepacks

Result<Json> packs_search(const CatalogueContext& ctx, const std::string& id, const resourcepacks::Filters& filters,
                          std::uint64_t offset);
// Answers {title, file, otherVersion, upToDate}.
Result<Json> packs_install(const CatalogueContext& ctx, const std::string& id, const std::string& project_id);
Result<Json> packs_list(AppState& state, const std::string& id);
Status packs_remove(AppState& state, const std::string& id, const std::string& file);
Status packs_open_folder(Shell& shell, AppState& state, const std::string& id);
Result<Json> packs_updates(const CatalogueContext& ctx, const std::string& id);

// The versions that have a pack file, in the catalogue's order.
std::vector<catalogue::Version> keep_versions_with_pack_file(std::vector<catalogue::Version> versions);
// The name a pack file gets on disk, else "Unexpected texture pack file \"{}\".".
Result<std::string> pack_file_name(std::string_view filename);
// The first entry, in key order, of the project; none when the store has none.
std::optional<std::pair<std::string, PackMeta>> find_pack_meta_by_project(const MetaStore<PackMeta>& store,
                                                                          std::string_view project_id);
// Nothing to download: the project's entry has this name and version and its file is there.
bool pack_up_to_date(const std::optional<std::pair<std::string, PackMeta>>& old, const std::string& file,
                     const std::string& version_id, const std::filesystem::path& packs_folder);
const PackMeta* pack_meta_lookup(const MetaStore<PackMeta>& store, const std::string& file);

using PackUpdate = CatalogueUpdate;
inline std::optional<PackUpdate> pack_update_for_hash(const std::map<std::string, HashedFile<PackMeta>>& table,
                                                      const std::string& sha1, const catalogue::Version& version) {
  return update_for_hash(table, sha1, version);
}

// One row of the list and its order: packs with a priority first, lower first; the others by
// their lower-cased titles, byte by byte.
struct InstalledPack {
  std::string file;
  std::optional<std::uint64_t> priority;
  bool folder = false;
  std::string title;
  std::string sort_title;  // the title lower-cased
  const PackMeta* meta = nullptr;
};
bool pack_order(const InstalledPack& a, const InstalledPack& b);

}  // namespace qv
