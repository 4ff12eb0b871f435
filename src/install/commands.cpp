#include "install/commands.hpp"

#include <array>

#include "core/app_state.hpp"

namespace qv {

namespace {
constexpr std::array kRows = std::to_array<CommandRow>({
    {"profile_install",
     CommandKind::Async,
     {need<AppState>("state")},
     [](CommandContext& c) {
       auto id = c.args.string("id");
       return profile_install(c.rt, id, c.args.boolean("repair"), c.stop);
     },
     "id"},
});
}  // namespace

std::span<const CommandRow> install_command_rows() { return kRows; }

}  // namespace qv
