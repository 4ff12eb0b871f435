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

// How a detached program is started.
enum class Detach {
  // An opener: a process group of its own and the launcher's standard streams; the program is
  // looked up on PATH.
  Group,
  // An installer that outlives the launcher it replaces: a session of its own (no terminal),
  // standard streams on /dev/null, no blocked or caught signals; the program is started as named.
  Session,
};
// Starts a program with its arguments, detached, without a shell, with child_environment(), and
// reaps it in the background so that it never lingers as a zombie. 0, or the errno of the
// failed start.
int start_detached(const std::vector<std::string>& argv, Detach how);

}  // namespace qv
