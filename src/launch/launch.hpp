#pragma once
// profile_launch: sign in, install, record, extract natives, build the command line, start the
// game and hand it to its watchers as the launch behaviour says.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "core/json.hpp"
#include "core/runtime.hpp"

namespace qv {

// How long the launcher stays after starting a game under the launch behaviour "close".
inline constexpr std::chrono::milliseconds kCloseDelay{1500};

Result<Json> profile_launch(Runtime& rt, const std::string& id, const std::optional<std::string>& server,
                            std::stop_token stop);

}  // namespace qv
