#include "online/commands.hpp"

#include <array>

#include "core/app_state.hpp"
#include "online/session.hpp"

namespace qv {

namespace {
using K = CommandKind;
constexpr std::array<Need, 2> kState = {need<AppState>("state")};
// Authenticated requests also need the backend session.
constexpr std::array<Need, 2> kSession = {need<AppState>("state"), need<BackendSessionSlot>("friends")};
constexpr auto kUnbuilt = [](CommandContext&) -> Result<Json> { return not_available(); };

constexpr std::array kRows = std::to_array<CommandRow>({
    {"news", K::Async, kState, kUnbuilt},
    {"status", K::Async, kState, kUnbuilt},
    {"cosmetics_catalog", K::Async, kState, kUnbuilt},
    {"partner_servers", K::Async, kState, kUnbuilt},
    {"me", K::Async, kSession, kUnbuilt},
    {"daily_status", K::Async, kSession, kUnbuilt},
    {"daily_claim", K::Async, kSession, kUnbuilt},
    {"cosmetic_equip", K::Async, kSession,
     [](CommandContext& c) -> Result<Json> {
       c.args.string("slot");
       c.args.opt_string("cosmeticId");
       return not_available();
     }},
    {"cosmetic_buy", K::Async, kSession,
     [](CommandContext& c) -> Result<Json> {
       c.args.string("cosmeticId");
       return not_available();
     }},
    {"friends_list", K::Async, kSession, kUnbuilt},
    {"friends_request", K::Async, kSession,
     [](CommandContext& c) -> Result<Json> {
       c.args.string("username");
       return not_available();
     }},
    {"friends_action", K::Async, kSession,
     [](CommandContext& c) -> Result<Json> {
       c.args.string("kind");
       c.args.string("uuid");
       return not_available();
     }},
});
}  // namespace

std::span<const CommandRow> online_command_rows() { return kRows; }

}  // namespace qv
