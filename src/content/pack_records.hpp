#pragma once
// What the resource-pack side reads from the Modrinth catalogue and from the page, and what it
// hands to the page. The catalogue records follow the same reading rules as the mod records
// (content/mod_records.hpp); the readers throw JsonReadError.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/mod_records.hpp"
#include "core/json.hpp"
#include "core/strict_json.hpp"

namespace qv::resourcepacks {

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

struct Project {
  std::string id;
  std::string title;
  std::optional<std::string> icon_url;
  std::string project_type;
};

using VersionFile = mods::VersionFile;

struct Version {
  std::string id;
  std::string version_number;
  std::vector<std::string> game_versions;
  std::vector<VersionFile> files;
};

struct SearchHit {
  std::string project_id;
  std::string slug;
  std::string title;
  std::string author;
  std::string description;
  std::optional<std::string> icon_url;
  std::uint64_t downloads = 0;
  std::vector<std::string> categories;
  std::vector<std::string> display_categories;
  std::vector<std::string> gallery;
  std::optional<std::string> featured_gallery;
  std::vector<std::string> versions;
};

struct SearchResult {
  std::vector<SearchHit> hits;
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
};

// The page's argument: an object whose present keys carry their types (null refused).
Filters read_filters(const Json& v);

Project read_project(const JsonNode& v);
std::vector<Version> read_versions(const JsonNode& v);
SearchResult read_search_result(const JsonNode& v);
// POST /version_files/update: file hash -> version (a repeated hash keeps the later one).
std::map<std::string, Version> read_version_map(const JsonNode& v);

// All 12 keys of a hit in their order, absent optional texts as null.
Json to_json(const SearchHit& hit);
Json to_json(const SearchResult& result);

// The version's pack file: the first primary file whose lower-cased name ends with ".zip",
// else the first such file of any kind; none when the version has no ".zip" file.
const VersionFile* pack_file_of_version(const Version& version);

}  // namespace qv::resourcepacks
