#pragma once
// The Java executable a game starts with: the player's own (settings javaPath), or the
// runtime the launcher installs from Mojang's Java runtime index into a folder shared by
// every profile. A completed runtime carries a marker file and is then used without any
// network access until a repair.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_state.hpp"
#include "core/endpoints.hpp"
#include "core/strict_json.hpp"
#include "install/progress.hpp"
#include "platform/platform.hpp"

namespace qv {

inline constexpr const char* kDefaultJavaComponent = "java-runtime-delta";
inline constexpr const char* kRuntimeMarkerName = ".quorvane-complete";
inline constexpr const char* kRuntimeIndexPath =
    "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

// data directory / "shared" / "runtime"
std::filesystem::path runtime_dir(const std::filesystem::path& data_dir);
// The program inside a runtime folder ("bin/javaw.exe" on Windows, "bin/java" here).
std::filesystem::path java_executable(const std::filesystem::path& runtime_folder,
                                      const PlatformTraits& traits = host_traits());

// One runtime build offered for a platform and component.
struct RuntimeEntry {
  std::string manifest_url;
  std::string version_name;  // written into the completion marker
};
// platform key -> component -> builds, in the index's order.
using RuntimeIndex = std::map<std::string, std::map<std::string, std::vector<RuntimeEntry>>>;

struct RuntimeRawFile {
  std::string url;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
};

struct RuntimeFile {
  std::string type;  // "file", "directory", "link", ...
  std::optional<RuntimeRawFile> raw;
  // The manifest's mark for programs (bin/java, jspawnhelper...). On POSIX systems these
  // need their execute permission, or the runtime cannot start at all.
  bool executable = false;
  // A "link" entry's target, read from the link's own folder ("../java.base/LICENSE").
  std::optional<std::string> target;
};

struct RuntimeManifest {
  std::vector<std::pair<std::string, RuntimeFile>> files;  // relative path ("/" separators) -> file
};

// Whether a link at the relative path (already a safe one) whose target is `target` resolves,
// read as text, to a place inside the runtime folder other than the folder itself.
bool link_target_inside(std::string_view relative, std::string_view target);

// Readers of the two documents; throw JsonReadError.
RuntimeIndex read_runtime_index(const JsonNode& v);
RuntimeManifest read_runtime_manifest(const JsonNode& v);

// The settings' Java path when set, else the managed runtime of the component for the
// platform of the traits. Reports ("java", "Downloading Java", done, total) while it fetches.
Result<std::filesystem::path> ensure_java(const SettingsSnapshot& snapshot, const Endpoints& endpoints,
                                          std::string_view component, bool repair, ProgressReporter& progress,
                                          const PlatformTraits& traits = host_traits());

}  // namespace qv
