#include "platform/platform.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/process.hpp"

namespace qv {

std::optional<std::filesystem::path> roaming_data_dir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && x[0] == '/') return std::filesystem::path(x);
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".local" / "share";
  return std::nullopt;
}

const PlatformTraits& host_traits() {
#ifdef _WIN32
  return kWindowsTraits;
#else
  return kLinuxTraits;
#endif
}

int start_detached(const std::vector<std::string>& argv, Detach how) {
  if (argv.empty()) return EINVAL;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  pid_t pid = 0;
  int rc = 0;
  if (how == Detach::Group) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    rc = posix_spawnp(&pid, args[0], &files, &attr, args.data(), child_environment());
  } else {
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    rc = posix_spawn(&pid, args[0], &files, &attr, args.data(), child_environment());
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) return rc;
  std::thread([pid] {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

Status open_with_default(const std::string& target) {
  if (int err = start_detached({"xdg-open", target}, Detach::Group))
    return fail_msg("The system opener could not be started: " + os_error_text(err));
  return {};
}

}  // namespace qv
