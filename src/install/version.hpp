#pragma once
// The version stage's files: the cache of version descriptions under shared/versions and the
// Mojang version manifest that lists where each Minecraft version's description lives.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/version_json.hpp"

namespace qv {

struct ManifestEntry {
  std::string id;
  std::string url;
  std::optional<std::string> sha1;
};

struct Manifest {
  std::vector<ManifestEntry> versions;
};

// Read with the same strict rules as a version description; other keys are skipped.
std::expected<Manifest, std::string> read_manifest(std::string_view bytes);

// data_dir / "shared" / "versions".
std::filesystem::path versions_dir(const std::filesystem::path& data_dir);

// "fabric-loader-{loader}-{mc}": the Fabric Loader profile's id, folder and file stem.
std::string fabric_profile_id(std::string_view loader_version, std::string_view mc_version);

// The cached description at path; none when it cannot be read (left alone) or does not
// parse (moved aside as "<path>.corrupt-<local time>").
std::optional<VersionJson> load_cached_version(const std::filesystem::path& path);

}  // namespace qv
