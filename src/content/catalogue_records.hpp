#pragma once
// What the mod and the resource-pack side read from the Modrinth catalogue, and what they hand
// to the page: one set of records for both, told apart by a kind where the two read different
// fields. Readers follow the catalogue reading rules: unknown keys are skipped, a field given
// twice (or under both of its names) fails, a required field must be there, optional texts may
// be null, a present list must be an array, numbers are unsigned 64-bit integers. They throw
// JsonReadError; the client turns that into "error decoding response body".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/strict_json.hpp"

namespace qv::catalogue {

enum class Kind { Mod, Pack };

// The page shows one page of this many hits; the search asks for no more and passes no more on.
inline constexpr std::uint64_t kSearchPageSize = 20;

struct Project {
  std::string id;
  std::string title;
  std::optional<std::string> icon_url;
  std::string project_type;  // read for packs only; empty when absent
};

struct Dependency {
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  std::string dependency_type;
};

struct VersionFile {
  std::string url;
  std::string filename;
  bool primary = false;
  std::map<std::string, std::string> hashes;
  std::optional<std::uint64_t> size;  // the declared size in bytes
};

// Mods read `project_id` (required) and `dependencies`; packs read `game_versions`.
struct Version {
  std::string id;
  std::string project_id;
  std::string version_number;
  std::vector<std::string> game_versions;
  std::vector<VersionFile> files;
  std::vector<Dependency> dependencies;
};

// A mod hit has the first eight fields; a pack hit all twelve.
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
  Kind kind = Kind::Mod;
  std::vector<SearchHit> hits;
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  // Where the next page starts: the catalogue's offset and the number of hits it sent (at most a
  // page), whatever the search leaves out of `hits` afterwards.
  std::uint64_t next_offset = 0;
};

Project read_project(const JsonNode& v, Kind kind);
Version read_version(const JsonNode& v, Kind kind);
std::vector<Version> read_versions(const JsonNode& v, Kind kind);
// Keeps at most one page of hits.
SearchResult read_search_result(const JsonNode& v, Kind kind);
// POST /version_files/update: file hash -> version (a repeated hash keeps the later one).
std::map<std::string, Version> read_version_map(const JsonNode& v, Kind kind);

// A reader of one kind, as the client takes it (one argument).
template <class Read>
auto of_kind(Read read, Kind kind) {
  return [read, kind](const JsonNode& v) { return read(v, kind); };
}

// The page's camelCase form, keys in the record's order, missing optional texts as null:
// {"hits": [...], "total": N, "offset": N, "nextOffset": N}.
Json to_json(const SearchHit& hit, Kind kind);
Json to_json(const SearchResult& result);

// The file's "sha1" entry, or none.
std::optional<std::string> hashes_sha1(const std::map<std::string, std::string>& hashes);

}  // namespace qv::catalogue
