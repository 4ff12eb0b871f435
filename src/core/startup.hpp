#pragma once
// Start-up: the managed states that exist before the shell runs, and the setup hook that
// prepares the data directory, the stores, the HTTP client and AppState.
#include <string>

#include "core/app.hpp"

namespace qv {

// Registers Pending and Friends (empty).
void register_early_states(App& app);

// The setup hook; an error stops start-up (the caller ends the program with
// fatal_setup_text of it).
Status setup_hook(App& app);

std::string fatal_setup_text(const AppError& e);
inline constexpr int kFatalExitCode = 101;

}  // namespace qv
