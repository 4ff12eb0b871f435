#pragma once
// How a Fabric Loader profile and its Minecraft version become one description, and how that
// description's libraries become class-path jars, native jars and downloads, for one platform.
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "install/version_json.hpp"
#include "net/downloader.hpp"
#include "platform/platform.hpp"

namespace qv {

using FeatureMap = std::unordered_map<std::string, bool>;

// data_dir / "shared" / "libraries".
std::filesystem::path libraries_dir(const std::filesystem::path& data_dir);

// The child (Fabric profile) over the parent (its Minecraft version): the child's id, no
// inheritsFrom, the parent's type, each single field the child's when present, argument
// lists parent-then-child, and child libraries replacing parent libraries of the same key.
VersionJson merge_version_json(VersionJson parent, VersionJson child);

// "group:artifact" for three parts, "group:artifact:classifier" for four or more, the name
// (before any '@') unchanged otherwise.
std::string library_key(std::string_view name);

// Whether a rule list admits, for the platform's OS name and architecture and the features.
// An empty list admits; otherwise the last rule that applies decides, and none applying refuses.
bool rules_allow(const std::vector<Rule>& rules, const FeatureMap& features,
                 const PlatformTraits& traits = host_traits());

// "group/as/folders/artifact/version/artifact-version[-classifier].ext" for a Maven
// coordinate "group:artifact:version[:classifier][@ext]"; Msg "Invalid library name \"{}\"".
Result<std::string> maven_path(std::string_view coordinate);

struct ResolvedLibraries {
  std::vector<std::filesystem::path> classpath;  // library jars, in library order
  std::vector<std::filesystem::path> natives;    // native jars for the launch to unpack
  std::vector<DownloadTask> tasks;               // per library: main jar, then its native jar
};

// Resolves the merged library list under root for the platform. libraries_base is the root
// URL of the Mojang libraries host, used by libraries that give neither an artifact nor a url.
// Fails on the first invalid library name or unsafe path.
Result<ResolvedLibraries> collect_libraries(const std::vector<Library>& libraries, const std::filesystem::path& root,
                                            std::string_view libraries_base,
                                            const PlatformTraits& traits = host_traits());

}  // namespace qv
