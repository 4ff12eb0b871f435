#pragma once
// The launcher update install: the refusals, the "update-progress" events and the hand-over
// of the pending update to the update component.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/shell.hpp"
#include "updater/update_slot.hpp"

namespace qv {

inline constexpr const char* kUpdateGameRunning = "Close the game before updating the launcher.";
inline constexpr const char* kUpdateProfileBusy = "Wait until the current installation has finished.";
inline constexpr const char* kNoUpdateReady = "No launcher update is ready. Check for updates first.";

// Decides which download pieces become an "update-progress" event: the first at once, then at
// most one per 80 ms, and always the piece that completes a known total.
class ProgressThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ProgressThrottle(Clock now = std::chrono::steady_clock::now);
  // Adds a piece; answers the event payload to send, if any.
  std::optional<Json> on_chunk(std::size_t length, std::optional<std::uint64_t> total);
  std::uint64_t received() const { return received_; }

 private:
  Clock now_;
  std::chrono::steady_clock::time_point last_event_;
  std::uint64_t received_ = 0;
};

// {"stage": "install", "done": 0, "total": null}
Json install_progress_event();

// The install: refuses while a game runs or a profile is busy, takes the pending update
// (used up by every attempt), downloads with events, and on a started installer asks the
// shell to end the launcher with 0. The same two tests run again just before the start.
Result<Json> install_update(AppState& state, LauncherUpdateSlot& slot, Shell& shell, std::stop_token stop,
                            ProgressThrottle::Clock clock = std::chrono::steady_clock::now);

}  // namespace qv
