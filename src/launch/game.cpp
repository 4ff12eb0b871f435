#include "launch/game.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "launch/presence.hpp"
#include "launch/utf8.hpp"

namespace qv {

std::string mask_access_token(std::string_view text, std::string_view token) {
  if (token.size() <= 8) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(token, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out += "********";
    pos = hit + token.size();
  }
  out.append(text.substr(pos));
  return out;
}

void emit_game_log(Shell& shell, const std::string& profile_id, const std::string& line) {
  shell.emit("game-log", Json{{"profileId", profile_id}, {"line", line}});
}

void emit_game_state(Shell& shell, const std::string& profile_id, bool running, std::optional<int> exit_code) {
  Json payload{{"profileId", profile_id}, {"running", running}, {"exitCode", nullptr}};
  if (exit_code) payload["exitCode"] = *exit_code;
  shell.emit("game-state", payload);
}

AppError java_start_error(const AppError& system_error) {
  return error_msg("Java could not be started: " + system_error.cause);
}

LineAssembler::LineAssembler(std::string token, std::function<void(const std::string&)> emit) : emit_(std::move(emit)) {
  if (token.size() <= 8) return;  // never masked, as in mask_access_token
  std::size_t start = 0;
  if (token.find_first_of("\r\n") != std::string::npos) {
    for (std::size_t i = 0; i <= token.size(); ++i) {
      if (i < token.size() && token[i] != '\r' && token[i] != '\n') continue;
      if (i - start > 8) secrets_.push_back(token.substr(start, i - start));
      start = i + 1;
    }
  }
  // The whole token first, so that its pieces are only looked for where it is not whole.
  secrets_.insert(secrets_.begin(), std::move(token));
  // The tail that may still be the start of a secret or of a character, and the carriage
  // return that a line feed may follow.
  keep_ = secrets_.front().size() + 4;
}

void LineAssembler::send(std::string_view raw) {
  std::string text = sanitize_utf8(raw);
  for (const auto& secret : secrets_) text = mask_access_token(text, secret);
  std::string_view rest = text;
  do {
    std::size_t cut = utf8_cut(rest, kMaxLogLine);
    emit_(std::string(rest.substr(0, cut)));
    rest.remove_prefix(cut);
  } while (!rest.empty());
}

namespace {
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

void LineAssembler::flush_long() {
  if (pending_.size() <= held_limit()) return;
  const std::size_t limit = pending_.size() - keep_;
  // A UTF-8 character is at most four bytes: its start lies at most three bytes back. Four
  // continuation bytes in a row belong to no character, so the cut may fall among them; a
  // longer walk would find nothing to cut on in a run of them and hold it all.
  std::size_t cut = limit;
  for (int back = 0; back < 3 && cut > 0 && is_continuation(pending_[cut]); ++back) --cut;
  if (is_continuation(pending_[cut])) cut = limit;
  // Never cut through an occurrence of a secret.
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& secret : secrets_) {
      // Only occurrences that start before the cut and end after it.
      std::size_t from = cut >= secret.size() ? cut - secret.size() + 1 : 0;
      std::string_view window = std::string_view(pending_).substr(from, cut - from + secret.size() - 1);
      if (std::size_t hit = window.find(secret); hit != std::string_view::npos) {
        cut = from + hit;
        moved = true;
      }
    }
  }
  if (cut == 0) return;
  send(std::string_view(pending_).substr(0, cut));
  pending_.erase(0, cut);
}

void LineAssembler::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      pending_.append(bytes);
      flush_long();
      return;
    }
    pending_.append(bytes.substr(0, lf));
    bytes.remove_prefix(lf + 1);
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    send(pending_);
    pending_.clear();
  }
}

void LineAssembler::finish() {
  if (!pending_.empty()) send(pending_);
  pending_.clear();
}

namespace {
struct KillHandle {
  std::shared_ptr<KillChannel> channel;
  ~KillHandle() {
    if (channel) channel->request();
  }
};
}  // namespace

KillSender make_kill_sender(std::shared_ptr<KillChannel> channel) {
  auto handle = std::make_shared<KillHandle>();
  handle->channel = std::move(channel);
  return [handle] { handle->channel->request(); };
}

KillSender make_unwatched_kill_sender(pid_t pid) {
  // Nobody reaps the game here: once ended it stays a zombie, so neither its id nor its
  // group's can pass to another process.
  return [pid] {
    if (!child_has_ended(pid)) {
      (void)kill_process(pid);
    } else {
      (void)kill_process_group(pid);
    }
  };
}

void game_output_reader(Runtime& rt, const std::string& profile_id, const std::string& token, int fd,
                        std::stop_token stop) {
  WakeFd stopped;
  std::stop_callback on_stop(stop, [&] { stopped.signal(); });
  LineAssembler lines(token, [&](const std::string& line) { emit_game_log(rt.shell, profile_id, line); });
  char buf[8192];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopped.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) lines.finish();
      break;
    }
    lines.feed(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  ::close(fd);
}

OutputWatch::OutputWatch(int out_fd, int err_fd) {
  for (int fd : {out_fd, err_fd}) {
    if (fd < 0) continue;
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) fds_.push_back(copy);
  }
}

OutputWatch::~OutputWatch() {
  for (int fd : fds_) ::close(fd);
}

bool OutputWatch::wait_released(std::span<const int> wake, int timeout_ms) {
  for (;;) {
    if (fds_.empty()) return true;
    // No events asked for: a read end reports the hang-up whatever is asked, and asking for
    // input would wake at every line the game writes.
    std::vector<pollfd> fds;
    for (int fd : fds_) fds.push_back({fd, 0, 0});
    for (int fd : wake) fds.push_back({fd, POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Not expected; the caller looks again, so a pause keeps that from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return false;
    }
    // A hang-up stays reported: an end that has hung up would wake every later poll at once.
    bool woken = false;
    std::vector<int> open;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (i >= fds_.size()) {
        woken = woken || fds[i].revents != 0;
      } else if (fds[i].revents != 0) {
        ::close(fds[i].fd);
      } else {
        open.push_back(fds[i].fd);
      }
    }
    fds_ = std::move(open);
    if (fds_.empty()) return true;
    if (woken || n == 0) return false;
  }
}

namespace {

// A descriptor that becomes readable when the child has ended (left unreaped).
class ExitFd {
 public:
  explicit ExitFd(pid_t pid) {
    fd_ = open_pidfd(pid);
    if (fd_ >= 0) return;
    // Older kernels: a helper thread waits without reaping and wakes the waiter.
    fallback_ = std::make_shared<WakeFd>();
    std::thread([pid, wake = fallback_] {
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      wake->signal();
    }).detach();
  }
  ~ExitFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_ >= 0 ? fd_ : fallback_->fd(); }

 private:
  int fd_ = -1;
  std::shared_ptr<WakeFd> fallback_;
};

// Waits until the game's first process has ended; it is left unreaped, so its id and its
// group's stay the game's. A kill request meanwhile ends that process alone: the programs it
// started with output of their own are not the game, and what holds its output is ended once
// it has gone. `killed` tells whether the kill reached the process. False when the launcher
// stops first.
bool wait_for_first_process(pid_t pid, KillChannel& kill, int stopped_fd, const std::stop_token& stop, bool& killed) {
  ExitFd exited(pid);
  bool kill_handled = false;
  for (;;) {
    pollfd fds[3] = {{exited.fd(), POLLIN, 0}, {stopped_fd, POLLIN, 0}, {kill.wake.fd(), POLLIN, 0}};
    if (::poll(fds, kill_handled ? 2 : 3, -1) < 0) {
      if (errno == EINTR) continue;
      pollfd only_stop{stopped_fd, POLLIN, 0};
      (void)::poll(&only_stop, 1, 250);
    }
    // The launcher is closing: the game goes on without a watcher.
    if (stop.stop_requested()) return false;
    if (fds[0].revents != 0) return true;
    if (kill.requested && !kill_handled) {
      // Still unreaped here, so the id is the game's own even if it has just ended.
      killed = kill_process(pid);
      kill_handled = true;
    }
  }
}

// Waits, once the first process has ended, until no process holds the game's output: a game
// may go on in a child that writes its log. The first process closed its descriptors before
// it ended, so what holds the output now is someone else. A kill request ends what is left of
// the game's process group if something still holds the output (`killed` tells whether that
// reached a process); where the output is held outside the group the wait ends all the same,
// so that a stop always ends the game. False when the launcher stops first.
bool wait_for_output_release(pid_t pgid, OutputWatch* output, KillChannel& kill, int stopped_fd,
                             const std::stop_token& stop, bool& killed) {
  if (!output) return true;
  bool ending_group = false;
  for (;;) {
    if (stop.stop_requested()) return false;
    if (!kill.requested) {
      const int wake[] = {stopped_fd, kill.wake.fd()};
      if (output->wait_released(wake, -1)) return true;
      continue;
    }
    if (!ending_group && !output->held()) return true;
    // The group's first process is not reaped, so the group's id cannot pass to another
    // process meanwhile. Sent again at every look until none is left: one may have been forked
    // meanwhile, and the game has ended only once the group has.
    if (live_group_members(pgid).empty()) return true;
    ending_group = true;
    if (kill_process_group(pgid)) killed = true;
    pollfd only_stop{stopped_fd, POLLIN, 0};
    (void)::poll(&only_stop, 1, 10);
  }
}

}  // namespace

void game_exit_waiter(Runtime& rt, const WatchedGame& game, std::stop_token stop) {
  WakeFd stopped;
  std::stop_callback on_stop(stop, [&] { stopped.signal(); });
  bool killed_first = false;
  bool killed_rest = false;
  if (!wait_for_first_process(game.pid, *game.kill, stopped.fd(), stop, killed_first)) return;
  if (!wait_for_output_release(game.pid, game.output.get(), *game.kill, stopped.fd(), stop, killed_rest)) return;

  std::optional<int> code;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(game.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r == game.pid) {
    bool killed = killed_rest || (killed_first && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    code = killed ? 1 : exit_status_code(status);
  }

  auto launch = rt.states.find<LaunchState>();
  if (launch) {
    KillSender dropped;
    {
      auto games = launch->running_games.lock();
      if (auto it = games->find(game.profile_id); it != games->end()) {
        dropped = std::move(it->second);
        games->erase(it);
      }
    }
    {
      auto current = launch->current_game.lock();
      if (*current && (*current)->profile_id == game.profile_id) current->reset();
    }
  }
  refresh_presence(rt);
  emit_game_state(rt.shell, game.profile_id, false, code);
  if (game.show_again && rt.shell.has_main_window()) (void)rt.shell.show_main_window();
}

void delayed_launcher_exit(Runtime& rt, std::chrono::milliseconds delay, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  if (cv.wait_for(lk, stop, delay, [] { return false; })) return;
  if (stop.stop_requested()) return;
  rt.shell.exit(0);
}

Status game_kill(LaunchState& launch, const std::string& profile_id) {
  KillSender sender;
  {
    auto games = launch.running_games.lock();
    auto it = games->find(profile_id);
    if (it == games->end()) return fail_msg("The game is not running.");
    sender = std::move(it->second);
    games->erase(it);
  }
  if (sender) sender();
  return {};
}

}  // namespace qv
