#pragma once
// The application's own commands: the bootstrap snapshot, settings, profiles, accounts and
// the system's default handler.
#include <span>
#include <string>

#include "core/app_state.hpp"
#include "core/command.hpp"

namespace qv {

std::span<const CommandRow> core_command_rows();

// Cleans and checks the page's profile form; the first failing check's message.
Result<ProfileInput> validate_profile_input(ProfileInput input);

Json bootstrap_snapshot(AppState& state);

}  // namespace qv
