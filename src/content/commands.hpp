#pragma once
// Mods and resource packs: their rows of the command table.
#include <span>

#include "core/command.hpp"

namespace qv {
std::span<const CommandRow> content_command_rows();
}  // namespace qv
