#pragma once
// The command dispatcher: the command table joined from every subsystem's rows, matched by
// exact name; it checks a command's managed states, runs synchronous commands at once and
// asynchronous ones as owned tasks.
#include <span>
#include <string_view>

#include "app/app.hpp"
#include "core/command.hpp"

namespace qv {

// The command with this exact name, or none. No allocation.
const CommandRow* find_command(std::string_view name);
// Every command, for tests and tools.
std::span<const CommandRow> all_commands();

// Runs a call. False when the name is no command: the call is then left unanswered and
// the shell answers command_not_found_text.
bool invoke_handler(App& app, Call call);

}  // namespace qv
