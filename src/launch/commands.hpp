#pragma once
// Command bodies of the game launch.
#include <optional>
#include <string>

#include "core/app.hpp"

namespace qv {
Result<Json> profile_launch(App& app, const std::string& id, const std::optional<std::string>& server);
Result<Json> game_kill(App& app, const std::string& id);
}  // namespace qv
