#include "updater/commands.hpp"

#include <array>

#include "core/app_state.hpp"
#include "updater/check.hpp"
#include "updater/install.hpp"
#include "updater/update_slot.hpp"

namespace qv {

namespace {
using K = CommandKind;
constexpr std::array kRows = std::to_array<CommandRow>({
    {"launcher_update_check",
     K::Async,
     {need<LauncherUpdateSlot>("pending")},
     [](CommandContext& c) -> Result<Json> {
       return check_for_update(c.rt.endpoints.downloads, *c.rt.states.get<LauncherUpdateSlot>());
     }},
    {"launcher_update_install",
     K::Async,
     {need<AppState>("state"), need<LauncherUpdateSlot>("pending")},
     [](CommandContext& c) -> Result<Json> {
       return install_update(*c.rt.states.get<AppState>(), *c.rt.states.get<LauncherUpdateSlot>(), c.rt.shell, c.stop);
     }},
});
}  // namespace

std::span<const CommandRow> updater_command_rows() { return kRows; }

}  // namespace qv
