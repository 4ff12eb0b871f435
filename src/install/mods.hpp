#pragma once
// The jars the launcher manages in a profile's mods folder: Fabric API from the Fabric
// maven and Simple Voice Chat from Modrinth (and, through the same folder helpers, the
// Quorvane client jar). Each kind has a fixed file-name prefix; once the current jar of a
// kind is in place, the launcher's other jars of that kind are deleted. A player's own jar
// that merely shares the prefix (voicechat-addon.jar) is never the launcher's.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/strict_json.hpp"
#include "net/http.hpp"

namespace qv {

inline constexpr std::string_view kFabricApiPrefix = "fabric-api-";
inline constexpr std::string_view kVoiceChatPrefix = "voicechat-";
inline constexpr std::string_view kClientJarPrefix = "quorvane-";
inline constexpr std::chrono::milliseconds kVoiceChatTimeout{10000};
// How long a start whose jar is already in place waits for its server: the check may bring
// an update, but a silent network must not hold the game back.
inline constexpr std::chrono::milliseconds kQuickCheckTimeout{2000};
// The names of the jars the launcher wrote into a mods folder, kept in that folder.
inline constexpr std::string_view kManagedRecordName = ".quorvane-managed.json";

// instance folder / "mods"
std::filesystem::path mods_dir(const std::filesystem::path& instance_folder);

// Whether a folder entry's name is a jar of the kind: begins with the prefix and ends with
// ".jar", both compared byte for byte (so "x.jar.disabled" is not one).
bool is_managed_jar(std::string_view name, std::string_view prefix);

// Whether a jar of the kind is named as the launcher names its own: the prefix followed by a
// version (a digit; for voice chat also after the loader, "voicechat-fabric-1.21.4-2.5.30.jar").
bool is_versioned_jar(std::string_view name, std::string_view prefix);

// Records keep_name as the launcher's current jar of the kind and deletes the launcher's other
// jars of that kind: those recorded in the folder and those named by is_versioned_jar. Never
// fails; a file that cannot be deleted (held open by a running game, a folder of that name) stays.
void remove_stale_jars(const std::filesystem::path& folder, std::string_view prefix, std::string_view keep_name);

// The first of the launcher's jars of the kind (recorded or versioned) in the folder's own
// listing order.
std::optional<std::string> find_installed_jar(const std::filesystem::path& folder, std::string_view prefix);

// Whether a jar already in place can stay: its SHA-1 equals sha1 when the source gives one
// (40 characters); without one, its length equals size when given and it reads as a whole
// archive (every entry inflates and passes its CRC).
bool jar_is_sound(const std::filesystem::path& jar, const std::optional<std::string>& sha1,
                  std::optional<std::uint64_t> size);

using ModrinthHashes = std::map<std::string, std::string>;
// The "sha1" digest of a Modrinth file's hashes.
std::optional<std::string> hashes_sha1(const ModrinthHashes& hashes);

struct ModrinthFile {
  std::string url;
  std::string filename;
  bool primary = false;
  ModrinthHashes hashes;
  std::optional<std::uint64_t> size{};
};
struct ModrinthVersion {
  std::vector<ModrinthFile> files;
};
// A Modrinth version list; throws JsonReadError.
std::vector<ModrinthVersion> read_modrinth_versions(const JsonNode& v);

// The Fabric maven address of a Fabric API jar (".sha1" appended gives its hash file).
std::string fabric_api_url(std::string_view maven_base, std::string_view version);
// The Modrinth query for the Simple Voice Chat builds of a Minecraft version.
std::string voice_chat_versions_url(std::string_view modrinth_base, std::string_view mc_version);

// The last path component of a download's file name, or none ("", "." or "..").
std::optional<std::string> last_component(std::string_view filename);

// Puts the newest Simple Voice Chat build for the Minecraft version into the mods folder.
// A build already in place is checked against Modrinth's hash in a repair; without a repair it
// is kept, and the version list is then asked for with kQuickCheckTimeout only.
Status install_voice_chat(const HttpClient& http, std::string_view modrinth_base, std::string_view mc_version,
                          const std::filesystem::path& mods_folder, bool repair = false);

}  // namespace qv
