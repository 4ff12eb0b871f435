#pragma once
// The launch's own state: the running games with the means to end each, the game that the
// presence shows, and what the launch needs from the sign-in.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/accounts.hpp"
#include "core/app_state.hpp"
#include "core/guarded.hpp"
#include "core/runtime.hpp"
#include "core/sign_in.hpp"

namespace qv {

struct CurrentGame {
  std::string profile_id;
  std::string profile_name;
  std::string mc_version;
  std::int64_t started_at = 0;
};

// Ends a running game; taken out of the running games and called by game_kill. Dropping the
// last copy without a call asks the game's waiter to end it as well.
using KillSender = std::function<void()>;

struct LaunchState final : RunningGamesView {
  Guarded<std::map<std::string, KillSender>> running_games;  // by profile id
  Guarded<std::optional<CurrentGame>> current_game;

  // The sign-in's valid_access_token, set once at setup before any command runs. Unset, an
  // account has no token to be had and a launch asks the player to sign in again.
  AccessTokenSource access_token;
  // The launcher's Microsoft client id, passed to the game as "${clientid}".
  std::string client_id;

  bool is_running(const std::string& profile_id) override { return running_games.lock()->contains(profile_id); }
  std::vector<std::string> running_ids() override {
    std::vector<std::string> ids;
    for (const auto& [id, kill] : *running_games.lock()) ids.push_back(id);
    return ids;
  }
};

}  // namespace qv
