#pragma once
// Discord rich presence: the message the launcher sends, the channel to the presence thread
// "discord-rpc", and refresh_presence, which derives the message from settings and the current game.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace qv {

struct AppState;
struct LaunchState;
struct Runtime;

struct PresenceClear {
  bool operator==(const PresenceClear&) const = default;
};
struct PresenceInLauncher {
  std::int64_t started_at = 0;
  bool operator==(const PresenceInLauncher&) const = default;
};
struct PresencePlaying {
  std::string mc_version;
  std::optional<std::string> profile_name;
  std::int64_t started_at = 0;
  bool operator==(const PresencePlaying&) const = default;
};
using PresenceState = std::variant<PresenceClear, PresenceInLauncher, PresencePlaying>;

// The sending end of the channel to the presence thread. Only the newest message matters
// to Discord, so the channel keeps the latest one that the thread has not taken yet.
class PresenceSender {
 public:
  void send(PresenceState state);
  // Blocks until a message is there or the channel is closed; none when closed.
  std::optional<PresenceState> receive();
  // Waits at most `limit`: the newest message, or none with closed telling a closed channel
  // from a time-out. A message still waiting is handed out before the close is seen.
  struct Receipt {
    std::optional<PresenceState> message;
    bool closed = false;
  };
  Receipt receive_for(std::chrono::steady_clock::duration limit);
  void close();
  // For tests: every message sent, in order.
  std::function<void(const PresenceState&)> observer;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<PresenceState> latest_;
  bool closed_ = false;
};

// Starts the detached "discord-rpc" thread (2 MiB stack); a thread that cannot start leaves
// the presence silent.
std::shared_ptr<PresenceSender> start_presence_thread();

// The message the settings and the current game give.
PresenceState build_presence(AppState& state, LaunchState& launch);
// Sends build_presence to the presence thread; nothing when the state or the thread is not registered.
void refresh_presence(Runtime& rt);

}  // namespace qv
