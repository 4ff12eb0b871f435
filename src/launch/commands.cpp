#include "launch/commands.hpp"

#include <array>

#include "core/app_state.hpp"
#include "launch/game.hpp"
#include "launch/launch.hpp"
#include "launch/launch_state.hpp"

namespace qv {

namespace {
using K = CommandKind;
constexpr std::array kRows = std::to_array<CommandRow>({
    {"profile_launch",
     K::Async,
     {need<AppState>("state")},
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       auto server = c.args.opt_string("server");
       return profile_launch(c.rt, id, server, c.stop);
     },
     "id"},
    {"game_kill",
     K::Sync,
     {need<AppState>("state")},
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("id");
       auto launch = c.rt.states.find<LaunchState>();
       if (!launch) return fail_msg("The game is not running.");
       if (auto r = game_kill(*launch, id); !r) return fail(r.error());
       return Json(nullptr);
     }},
});
}  // namespace

std::span<const CommandRow> launch_command_rows() { return kRows; }

}  // namespace qv
