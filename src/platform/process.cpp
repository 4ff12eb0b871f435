#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

extern char** environ;

namespace qv {

namespace {
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}
}  // namespace

Result<Child> spawn_child(const ChildCommand& command) {
  std::string program = command.program.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> args = command.args;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (command.pipe_output) {
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      int e = errno;
      for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
      return fail(AppError::io(os_error_text(e)));
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (command.pipe_output) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::string dir = command.work_dir.string();
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: the game is no longer tied to the launcher's terminal or group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), child_environment());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close_fd(out[1]);
  close_fd(err[1]);
  if (rc != 0) {
    close_fd(out[0]);
    close_fd(err[0]);
    return fail(AppError::io(os_error_text(rc)));
  }
  return Child{pid, out[0], err[0]};
}

bool kill_process(pid_t pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

bool kill_process_group(pid_t pid) { return pid > 0 && ::killpg(pid, SIGKILL) == 0; }

bool child_has_ended(pid_t pid) {
  siginfo_t info{};
  int r;
  while ((r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 && errno == EINTR) {
  }
  // With WNOHANG a child that still runs leaves the id at zero.
  return r < 0 || info.si_pid == pid;
}

namespace {
// The state letter and process group of /proc/<pid>/stat, or none when it cannot be read.
bool read_stat(const char* path, char& state, pid_t& pgrp) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // "pid (comm) state ppid pgrp ...": the command name may hold spaces and parentheses.
  const char* close = std::strrchr(buf, ')');
  int ppid = 0, group = 0;
  if (!close || std::sscanf(close + 1, " %c %d %d", &state, &ppid, &group) != 3) return false;
  pgrp = group;
  return true;
}
}  // namespace

std::vector<pid_t> live_group_members(pid_t pgid) {
  std::vector<pid_t> members;
  DIR* proc = ::opendir("/proc");
  if (!proc) return members;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    char state = 0;
    pid_t group = 0;
    if (!read_stat(path, state, group) || group != pgid) continue;
    if (state == 'Z' || state == 'X' || state == 'x') continue;
    members.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return members;
}

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int exit_status_code(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return wait_status;
}

namespace {
struct StartEnvironment {
  std::once_flag once;
  std::vector<std::string> entries;
  std::vector<char*> pointers;  // into entries, ending with a null
};
StartEnvironment& start_environment() {
  static StartEnvironment kept;
  return kept;
}

// The launcher's own start-up notification (X11) and activation token (Wayland). The toolkit takes
// them out of the environment once it has read them; a program started later that still had
// them would be taken for the launcher's long finished start, and its window could open behind
// others.
bool names_own_start(std::string_view entry) {
  for (std::string_view name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"})
    if (entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '=') return true;
  return false;
}

}  // namespace

void record_start_environment() {
  StartEnvironment& kept = start_environment();
  std::call_once(kept.once, [&kept] {
    for (char** entry = environ; entry && *entry; ++entry)
      if (!names_own_start(*entry)) kept.entries.emplace_back(*entry);
    for (auto& entry : kept.entries) kept.pointers.push_back(entry.data());
    kept.pointers.push_back(nullptr);
  });
}

char* const* child_environment() {
  const StartEnvironment& kept = start_environment();
  return kept.pointers.empty() ? environ : kept.pointers.data();
}

std::optional<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
WakeFd::~WakeFd() { close_fd(fd_); }
void WakeFd::signal() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}

}  // namespace qv
