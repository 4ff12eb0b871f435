#pragma once
// The maker's online services: their rows of the command table.
#include <span>

#include "core/command.hpp"

namespace qv {
std::span<const CommandRow> online_command_rows();
}  // namespace qv
