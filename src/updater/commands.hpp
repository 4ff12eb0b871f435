#pragma once
// The launcher self-update: its rows of the command table.
#include <span>

#include "core/command.hpp"

namespace qv {
std::span<const CommandRow> updater_command_rows();
}  // namespace qv
