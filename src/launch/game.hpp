#pragma once
// Watching a started game: its output as "game-log" lines with the access token masked, its
// end as "game-state", a stop on request, and the launcher's own exit under "close".
//
// A game runs while its first process (the one the launcher started) lives, and after that
// while some process still holds its output: a game that forks and exits goes on in the
// child that writes its log. A program it starts with output of its own, such as a browser
// opened from a link, stays in its process group but is none of the game: it neither keeps
// the game running nor ends with a stop while the first process still runs.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "launch/launch_state.hpp"
#include "platform/process.hpp"

namespace qv {

inline constexpr std::size_t kMaxLogLine = 65536;

// Every occurrence of a token longer than 8 bytes becomes "********".
std::string mask_access_token(std::string_view text, std::string_view token);

void emit_game_log(Shell& shell, const std::string& profile_id, const std::string& line);
void emit_game_state(Shell& shell, const std::string& profile_id, bool running, std::optional<int> exit_code);
AppError java_start_error(const AppError& system_error);

// Cuts a stream into lines at line feeds (a carriage return just before one is dropped) and
// hands each on as valid UTF-8 with the token masked; a line longer than kMaxLogLine bytes
// goes out in pieces, never split inside a character or the token. Whatever the bytes, the
// work is linear in them and the bytes held stay below held_limit().
class LineAssembler {
 public:
  LineAssembler(std::string token, std::function<void(const std::string&)> emit);
  void feed(std::string_view bytes);
  void finish();  // the end of the stream: bytes after the last line feed form one line

  std::size_t held() const { return pending_.size(); }
  std::size_t held_limit() const { return 2 * kMaxLogLine + keep_; }

 private:
  void send(std::string_view raw);
  void flush_long();
  // The token, and each line of it when it holds line breaks: a game that prints such a
  // token prints it over several lines.
  std::vector<std::string> secrets_;
  std::size_t keep_ = 4;
  std::function<void(const std::string&)> emit_;
  std::string pending_;
};

// The kill request of one game: set by its KillSender (called or dropped), seen by its waiter.
struct KillChannel {
  std::atomic<bool> requested{false};
  WakeFd wake;
  void request() {
    requested = true;
    wake.signal();
  }
};
// A sender whose last copy, dropped without a call, requests the kill all the same.
KillSender make_kill_sender(std::shared_ptr<KillChannel> channel);
// The sender of a game that nobody watches (launch behaviour "close"): ends the game's first
// process, or what is left of its process group once that process has ended.
KillSender make_unwatched_kill_sender(pid_t pid);

void game_output_reader(Runtime& rt, const std::string& profile_id, const std::string& token, int fd,
                        std::stop_token stop);

// Tells when no process holds the game's output any more. It keeps copies of the read ends of
// the output pipes, made before the readers start (they close theirs at the end of the
// stream): a pipe's read end reports a hang-up once every write end is closed, even while
// bytes wait in it unread, so the answer does not hang on how far the readers have come.
class OutputWatch {
 public:
  // -1 for a stream that is not piped; a stream whose end cannot be copied goes unwatched.
  OutputWatch(int out_fd, int err_fd);
  ~OutputWatch();
  OutputWatch(const OutputWatch&) = delete;
  OutputWatch& operator=(const OutputWatch&) = delete;

  // Waits until every write end is closed (true), or until one of `wake` becomes readable or
  // timeout_ms (-1: no limit) has passed (false).
  bool wait_released(std::span<const int> wake, int timeout_ms);
  // Whether some process still holds a write end, without waiting.
  bool held() { return !wait_released({}, 0); }

 private:
  std::vector<int> fds_;  // the copies that have not hung up yet
};

struct WatchedGame {
  std::string profile_id;
  pid_t pid = -1;
  std::shared_ptr<KillChannel> kill;
  bool show_again = false;
  std::shared_ptr<OutputWatch> output;  // none: the game ends with its first process
};
void game_exit_waiter(Runtime& rt, const WatchedGame& game, std::stop_token stop);

// Asks the shell to end the launcher with code 0 after `delay` (1.5 s), unless stopped first.
void delayed_launcher_exit(Runtime& rt, std::chrono::milliseconds delay, std::stop_token stop);

// The body of game_kill.
Status game_kill(LaunchState& launch, const std::string& profile_id);

}  // namespace qv
