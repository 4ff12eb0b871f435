#pragma once
// What differs between Windows and Linux, behind small functions and one traits record.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace qv {

// The per-user folder that the data directory lives in: %APPDATA% on Windows,
// $XDG_DATA_HOME (default ~/.local/share) here.
std::optional<std::filesystem::path> roaming_data_dir();

// Opens a link or a folder with the desktop's default handler. The target is passed as
// one argument to the opener, never through a shell.
Status open_with_default(const std::string& target);

// How the game's files are chosen for one operating system.
struct PlatformTraits {
  const char* os_name;          // rule "os.name"
  const char* arch;             // rule "os.arch"
  const char* arch_bits;        // what "${arch}" in a natives classifier becomes
  const char* runtime_key;      // platform key of the Java runtime index
  const char* java_executable;  // inside a runtime's folder
  char classpath_separator;
};
inline constexpr PlatformTraits kWindowsTraits{"windows", "x86_64", "64", "windows-x64", "bin/javaw.exe", ';'};
inline constexpr PlatformTraits kLinuxTraits{"linux", "x86_64", "64", "linux", "bin/java", ':'};
// The traits of the platform this build runs on.
const PlatformTraits& host_traits();

// Starts a program with its arguments, detached, without a shell. For openers and installers.
Status spawn_detached(const std::vector<std::string>& argv);

}  // namespace qv
