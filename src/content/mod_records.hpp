#pragma once
// What the mod side reads from the Modrinth catalogue, and what it hands to the page.
// Readers follow the catalogue reading rules: unknown keys are skipped, a field given twice
// (or under both of its names) fails, a required field must be there, optional texts may be
// null, a present list must be an array, numbers are unsigned 64-bit integers. They throw
// JsonReadError; the client turns that into its decoding failure (the reader's text is logged).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/strict_json.hpp"

namespace qv::mods {

struct Project {
  std::string id;
  std::string title;
  std::optional<std::string> icon_url;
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
};

struct Version {
  std::string id;
  std::string project_id;
  std::string version_number;
  std::vector<VersionFile> files;
  std::vector<Dependency> dependencies;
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
};

struct SearchResult {
  std::vector<SearchHit> hits;
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
};

Project read_project(const JsonNode& v);
VersionFile read_version_file(const JsonNode& v);
Version read_version(const JsonNode& v);
std::vector<Version> read_versions(const JsonNode& v);
SearchResult read_search_result(const JsonNode& v);
// POST /version_files/update: file hash -> version (a repeated hash keeps the later one).
std::map<std::string, Version> read_version_map(const JsonNode& v);

// The page's camelCase form, keys in the record's order, a missing icon as null.
Json to_json(const SearchHit& hit);
Json to_json(const SearchResult& result);

// The file's "sha1" entry, or none.
std::optional<std::string> hashes_sha1(const std::map<std::string, std::string>& hashes);

}  // namespace qv::mods
