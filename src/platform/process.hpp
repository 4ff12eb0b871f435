#pragma once
// A child program that the launcher starts and watches: the game. It gets its own session
// (and so its own process group), so that it outlives the launcher, and so that what it leaves
// behind after its first process has ended can still be found and ended.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace qv {

struct ChildCommand {
  std::filesystem::path program;  // started as is, never looked up on PATH
  std::vector<std::string> args;  // each one argv entry, after the program
  std::filesystem::path work_dir;
  bool pipe_output = true;  // stdout and stderr to pipes; else to /dev/null
};

// A started child. Standard input is always /dev/null; the environment is child_environment().
struct Child {
  pid_t pid = -1;
  int out_fd = -1;  // read ends, -1 when not piped
  int err_fd = -1;
};

// The system's text when the program cannot be started.
Result<Child> spawn_child(const ChildCommand& command);

// SIGKILL to the child alone; false when nothing was signalled.
bool kill_process(pid_t pid);

// SIGKILL to the child's process group; false when nothing was signalled.
bool kill_process_group(pid_t pid);

// Whether the launcher's child has ended, without reaping it: until it is reaped its id, and so
// its group's, stay its own. True as well when it is no child of ours any more (reaped).
bool child_has_ended(pid_t pid);

// The processes of a process group that have not ended (zombies left out), as /proc lists
// them; empty when /proc cannot be read.
std::vector<pid_t> live_group_members(pid_t pgid);

// A descriptor that becomes readable when the process ends, or -1 (process gone, or a kernel
// without pidfd_open, errno telling which).
int open_pidfd(pid_t pid);

// How a reaped child ended, as one number: its exit code, or 128 + the signal that ended it.
int exit_status_code(int wait_status);

// The environment every child of the launcher gets (the game, the opener, the installer): the
// one the launcher was started with, as record_start_environment() kept it, else the current
// one. The window shell sets variables for its own web view that no child must inherit.
char* const* child_environment();
// Keeps a copy of the current environment for child_environment(), less DESKTOP_STARTUP_ID and
// XDG_ACTIVATION_TOKEN, which belong to the launcher's own start. Called first thing by an
// entry point that changes its own environment; later calls change nothing.
void record_start_environment();

// The running executable's full path, when the system can tell it.
std::optional<std::filesystem::path> current_executable();

// A file descriptor that becomes readable once signal() was called; for waking poll().
class WakeFd {
 public:
  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  void signal();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace qv
