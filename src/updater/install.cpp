#include "updater/install.hpp"

#include <utility>

namespace qv {

ProgressThrottle::ProgressThrottle(Clock now) : now_(std::move(now)) {
  // One second back, so that the first piece is always reported.
  last_event_ = now_() - std::chrono::seconds(1);
}

std::optional<Json> ProgressThrottle::on_chunk(std::size_t length, std::optional<std::uint64_t> total) {
  received_ += length;
  auto now = now_();
  bool complete = total && received_ == *total;
  if (now - last_event_ < std::chrono::milliseconds(80) && !complete) return std::nullopt;
  last_event_ = now;
  Json event = Json::object();
  event["stage"] = "download";
  event["done"] = received_;
  event["total"] = total ? Json(*total) : Json(nullptr);
  return event;
}

Json install_progress_event() {
  Json event = Json::object();
  event["stage"] = "install";
  event["done"] = 0;
  event["total"] = nullptr;
  return event;
}

namespace {
// The message of the first refusal that applies now, if any.
std::optional<const char*> refusal(AppState& state) {
  if (state.games && !state.games->running_ids().empty()) return kUpdateGameRunning;
  if (!state.busy.lock()->empty()) return kUpdateProfileBusy;
  return std::nullopt;
}
}  // namespace

Result<Json> install_update(AppState& state, LauncherUpdateSlot& slot, Shell& shell, std::stop_token stop,
                            ProgressThrottle::Clock clock) {
  if (auto r = refusal(state)) return fail_msg(*r);
  std::shared_ptr<PendingUpdate> update;
  {
    std::lock_guard lk(slot.mutex);
    update = std::exchange(slot.update, nullptr);
  }
  if (!update) return fail_msg(kNoUpdateReady);

  ProgressThrottle throttle(std::move(clock));
  std::optional<const char*> late_refusal;
  InstallCallbacks callbacks;
  callbacks.on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
    if (auto event = throttle.on_chunk(length, total)) shell.emit("update-progress", *event);
  };
  callbacks.on_finish = [&] { shell.emit("update-progress", install_progress_event()); };
  // A game or an install may have started during the download: the installer would replace
  // files in use, so it is not started then.
  callbacks.may_start = [&] {
    late_refusal = refusal(state);
    return !late_refusal;
  };

  auto outcome = download_and_install(slot.settings, *update, callbacks, std::move(stop));
  if (!outcome) return fail_msg("Launcher update: " + outcome.error());
  if (*outcome == InstallOutcome::Refused) return fail_msg(*late_refusal);
  // The installer replaces this executable and starts it again when done.
  shell.exit(0);
  return Json(nullptr);
}

}  // namespace qv
