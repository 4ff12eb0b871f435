#pragma once
// The game launch: its rows of the command table.
#include <span>

#include "core/command.hpp"

namespace qv {
std::span<const CommandRow> launch_command_rows();
}  // namespace qv
