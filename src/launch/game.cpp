#include "launch/game.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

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

void LineAssembler::send(std::string_view raw) {
  std::string text = mask_access_token(sanitize_utf8(raw), token_);
  std::string_view rest = text;
  do {
    std::size_t cut = utf8_cut(rest, kMaxLogLine);
    emit_(std::string(rest.substr(0, cut)));
    rest.remove_prefix(cut);
  } while (!rest.empty());
}

void LineAssembler::flush_long() {
  // Keep a tail that may still be the start of the token or of a character, and the
  // carriage return that a line feed may follow.
  std::size_t keep = token_.size() + 4;
  if (pending_.size() <= 2 * kMaxLogLine + keep) return;
  std::size_t cut = pending_.size() - keep;
  while (cut > 0 && (static_cast<unsigned char>(pending_[cut]) & 0xC0) == 0x80) --cut;
  if (token_.size() > 8) {
    // Never cut through an occurrence of the token.
    std::size_t from = cut >= token_.size() ? cut - token_.size() + 1 : 0;
    std::size_t hit = pending_.find(token_, from);
    if (hit != std::string::npos && hit < cut) cut = hit;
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
  // Not reaped by us, the process stays a zombie once ended, so its id cannot be reused.
  return [pid] { kill_process_group(pid); };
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

namespace {

// A descriptor that becomes readable when the child has ended (left unreaped).
class ExitFd {
 public:
  explicit ExitFd(pid_t pid) {
    fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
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

}  // namespace

void game_exit_waiter(Runtime& rt, const WatchedGame& game, std::stop_token stop) {
  WakeFd stopped;
  std::stop_callback on_stop(stop, [&] { stopped.signal(); });
  ExitFd exited(game.pid);
  bool killed = false;
  for (;;) {
    pollfd fds[3] = {{exited.fd(), POLLIN, 0}, {game.kill->wake.fd(), POLLIN, 0}, {stopped.fd(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The launcher is closing: the game goes on without a watcher.
    if (stop.stop_requested()) return;
    if (fds[0].revents != 0) break;
    if (game.kill->requested) {
      // Still unreaped here, so the id is the game's own even if it has just ended.
      killed = kill_process_group(game.pid);
      break;
    }
  }
  std::optional<int> code;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(game.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r == game.pid) {
    code = killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 1 : exit_status_code(status);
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
