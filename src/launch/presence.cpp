#include "launch/presence.hpp"

#include <pthread.h>

#include <memory>

#include "core/runtime.hpp"
#include "launch/discord.hpp"
#include "launch/launch_state.hpp"

namespace qv {

void PresenceSender::send(PresenceState state) {
  if (observer) observer(state);
  {
    std::lock_guard lk(mutex_);
    if (closed_) return;
    latest_ = std::move(state);
  }
  cv_.notify_one();
}

std::optional<PresenceState> PresenceSender::receive() {
  std::unique_lock lk(mutex_);
  cv_.wait(lk, [&] { return latest_.has_value() || closed_; });
  if (!latest_) return std::nullopt;
  auto out = std::move(latest_);
  latest_.reset();
  return out;
}

PresenceSender::Receipt PresenceSender::receive_for(std::chrono::steady_clock::duration limit) {
  std::unique_lock lk(mutex_);
  cv_.wait_for(lk, limit, [&] { return latest_.has_value() || closed_; });
  Receipt out;
  if (latest_) {
    out.message = std::move(latest_);
    latest_.reset();
  } else {
    out.closed = closed_;
  }
  return out;
}

void PresenceSender::close() {
  {
    std::lock_guard lk(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::shared_ptr<PresenceSender> start_presence_thread() {
  auto sender = std::make_shared<PresenceSender>();
  // std::thread cannot choose a stack size; the thread is small and long-lived, 2 MiB is plenty.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return sender;
  pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* arg = new std::shared_ptr<PresenceSender>(sender);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        std::unique_ptr<std::shared_ptr<PresenceSender>> channel(static_cast<std::shared_ptr<PresenceSender>*>(p));
        pthread_setname_np(pthread_self(), "discord-rpc");
        run_discord_presence_loop(**channel, DiscordOptions{});
        return nullptr;
      },
      arg);
  pthread_attr_destroy(&attr);
  // Messages then go nowhere, as if Discord were not running.
  if (rc != 0) delete arg;
  return sender;
}

PresenceState build_presence(AppState& state, LaunchState& launch) {
  Settings s = state.settings.copy();
  if (!s.discordRpc) return PresenceClear{};
  auto game = launch.current_game.copy();
  if (!game) return PresenceInLauncher{state.started_at};
  if (!s.discordWhilePlaying) return PresenceClear{};
  PresencePlaying p;
  p.mc_version = game->mc_version;
  if (s.discordShowProfile) p.profile_name = game->profile_name;
  p.started_at = game->started_at;
  return p;
}

void refresh_presence(Runtime& rt) {
  auto state = rt.states.find<AppState>();
  auto launch = rt.states.find<LaunchState>();
  auto presence = rt.states.find<PresenceSender>();
  if (!state || !launch || !presence) return;
  presence->send(build_presence(*state, *launch));
}

}  // namespace qv
