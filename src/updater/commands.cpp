#include "updater/commands.hpp"

#include <array>

#include "core/app_state.hpp"
#include "updater/update_slot.hpp"

namespace qv {

namespace {
using K = CommandKind;
constexpr std::array kRows = std::to_array<CommandRow>({
    {"launcher_update_check", K::Async, {need<LauncherUpdateSlot>("pending")},
     [](CommandContext&) -> Result<Json> { return not_available(); }},
    {"launcher_update_install", K::Async, {need<AppState>("state"), need<LauncherUpdateSlot>("pending")},
     [](CommandContext&) -> Result<Json> { return not_available(); }},
});
}  // namespace

std::span<const CommandRow> updater_command_rows() { return kRows; }

}  // namespace qv
