#include "platform/platform.hpp"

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

Status spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail(AppError::io("nothing to start"));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), child_environment());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(io_error_from_errno(rc));
  // Reap it in the background so it never lingers as a zombie.
  std::thread([pid] {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

Status open_with_default(const std::string& target) {
  if (auto r = spawn_detached({"xdg-open", target}); !r)
    return fail_msg("The system opener could not be started: " + r.error().cause);
  return {};
}

}  // namespace qv
