#include "launch/commands.hpp"

#include <array>

#include "core/app_state.hpp"

namespace qv {

namespace {
using K = CommandKind;
constexpr std::array kRows = std::to_array<CommandRow>({
    {"profile_launch", K::Async, {need<AppState>("state")},
     [](CommandContext& c) -> Result<Json> {
       c.args.string("id");
       c.args.opt_string("server");
       return not_available();
     },
     "id"},
    {"game_kill", K::Sync, {need<AppState>("state")},
     [](CommandContext& c) -> Result<Json> {
       c.args.string("id");
       return not_available();
     }},
});
}  // namespace

std::span<const CommandRow> launch_command_rows() { return kRows; }

}  // namespace qv
