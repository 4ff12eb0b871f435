#pragma once
// The launch's own state: the running games with the means to end each, and the game that
// the presence shows.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/guarded.hpp"

namespace qv {

struct CurrentGame {
  std::string profile_id;
  std::string profile_name;
  std::string mc_version;
  std::int64_t started_at = 0;
};

// Ends a running game; taken out of the running games and called by game_kill, dropped on exit.
using KillSender = std::function<void()>;

struct LaunchState final : RunningGamesView {
  Guarded<std::map<std::string, KillSender>> running_games;  // by profile id
  Guarded<std::optional<CurrentGame>> current_game;

  bool is_running(const std::string& profile_id) override { return running_games.lock()->contains(profile_id); }
  std::vector<std::string> running_ids() override {
    std::vector<std::string> ids;
    for (const auto& [id, kill] : *running_games.lock()) ids.push_back(id);
    return ids;
  }
};

}  // namespace qv
