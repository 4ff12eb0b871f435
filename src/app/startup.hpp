#pragma once
// Start-up: the managed states that exist before the shell runs, and the setup hook that
// prepares the data directory, the stores, the HTTP client, AppState and each subsystem's state.
#include <string>

#include "app/app.hpp"
#include "core/error.hpp"

namespace qv {

// Registers the update slot and the backend session slot (both empty).
void register_early_states(App& app);

// The setup hook; an error stops start-up (the caller ends the program with
// fatal_setup_text of it).
Status setup_hook(App& app);

// Closing the window: running tasks are asked to stop and waited for a bounded time, and the
// presence thread is told to end. The caller then ends the process.
void shutdown(App& app);

std::string fatal_setup_text(const AppError& e);
inline constexpr int kFatalExitCode = 101;

}  // namespace qv
