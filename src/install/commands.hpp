#pragma once
// The game installation: its row of the command table and the install that the launch runs.
#include <span>
#include <string>

#include "core/command.hpp"

namespace qv {
std::span<const CommandRow> install_command_rows();
// The body of profile_install: the pipeline for one profile, holding its busy mark.
Result<Json> profile_install(Runtime& rt, const std::string& id, bool repair, std::stop_token stop = {});
}  // namespace qv
