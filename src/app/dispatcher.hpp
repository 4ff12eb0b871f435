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

// The answer of a call whose body was ended by an exception (other than a file error or a lack
// of memory, which say so).
inline constexpr const char* kInternalErrorText = "Internal error: the command could not finish.";

// Runs a call of this row: a synchronous one at once, an asynchronous one as an owned task.
// Any exception its body throws becomes the call's failure answer. The row must outlive the task.
void run_command(App& app, const CommandRow& row, Call call);

}  // namespace qv
