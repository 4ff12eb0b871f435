#include "online/commands.hpp"

#include <array>

#include "core/app_state.hpp"
#include "online/account_calls.hpp"
#include "online/backend.hpp"
#include "online/partners.hpp"
#include "online/session.hpp"

namespace qv {

namespace {
using K = CommandKind;
constexpr std::array<Need, 2> kState = {need<AppState>("state")};
// Authenticated requests also need the backend session.
constexpr std::array<Need, 2> kSession = {need<AppState>("state"), need<BackendSessionSlot>("friends")};

// A public read of the backend: its answer reaches the page unchanged.
template <const char* Path>
Result<Json> public_read(CommandContext& c) {
  auto state = c.rt.states.get<AppState>();
  return backend_get(*state->http, c.rt.endpoints.backend, Path, c.stop);
}
constexpr char kNewsPath[] = "/news?limit=6";
constexpr char kStatusPath[] = "/status";
constexpr char kCosmeticsPath[] = "/cosmetics";

// A request on behalf of the active account without a body: its answer reaches the page unchanged.
template <const char* Method, const char* Path>
Result<Json> account_read(CommandContext& c) {
  auto state = c.rt.states.get<AppState>();
  auto session_slot = c.rt.states.get<BackendSessionSlot>();
  return authed_request(c.rt, *state, *session_slot, Method, Path, std::nullopt, c.stop);
}
constexpr char kGet[] = "GET";
constexpr char kMePath[] = "/v1/me";

// Runs an account-bound call with the states that the shell supplies.
template <class F>
Result<Json> session_call(CommandContext& c, F&& f) {
  auto state = c.rt.states.get<AppState>();
  auto session_slot = c.rt.states.get<BackendSessionSlot>();
  return f(c.rt, *state, *session_slot, c.stop);
}
using NoArgCall = Result<Json> (*)(Runtime&, AppState&, BackendSessionSlot&, std::stop_token);
template <NoArgCall F>
Result<Json> no_arg_call(CommandContext& c) {
  return session_call(c, F);
}

Result<Json> partner_servers_command(CommandContext& c) {
  auto state = c.rt.states.get<AppState>();
  auto list = partner_servers(*state->http, c.rt.endpoints.downloads, c.stop);
  if (!list) return fail(list.error());
  Json out = Json::array();
  for (const auto& p : *list) out.push_back(serialize_partner(p));
  return out;
}

constexpr std::array kRows = std::to_array<CommandRow>({
    {"news", K::Async, kState, public_read<kNewsPath>},
    {"status", K::Async, kState, public_read<kStatusPath>},
    {"cosmetics_catalog", K::Async, kState, public_read<kCosmeticsPath>},
    {"partner_servers", K::Async, kState, partner_servers_command},
    {"me", K::Async, kSession, account_read<kGet, kMePath>},
    {"daily_status", K::Async, kSession, no_arg_call<daily_status>},
    {"daily_claim", K::Async, kSession, no_arg_call<daily_claim>},
    {"cosmetic_equip", K::Async, kSession,
     [](CommandContext& c) -> Result<Json> {
       auto slot = c.args.string("slot");
       auto id = c.args.opt_string("cosmeticId");
       return session_call(c, [&](auto& rt, auto& state, auto& session_slot, auto stop) {
         return cosmetic_equip(rt, state, session_slot, slot, id, stop);
       });
     }},
    {"cosmetic_buy", K::Async, kSession,
     [](CommandContext& c) -> Result<Json> {
       auto id = c.args.string("cosmeticId");
       return session_call(c, [&](auto& rt, auto& state, auto& session_slot, auto stop) {
         return cosmetic_buy(rt, state, session_slot, id, stop);
       });
     }},
    {"friends_list", K::Async, kSession, no_arg_call<friends_list>},
    {"friends_request", K::Async, kSession,
     [](CommandContext& c) -> Result<Json> {
       auto name = c.args.string("username");
       return session_call(c, [&](auto& rt, auto& state, auto& session_slot, auto stop) {
         return friends_request(rt, state, session_slot, name, stop);
       });
     }},
    {"friends_action", K::Async, kSession,
     [](CommandContext& c) -> Result<Json> {
       auto kind = c.args.string("kind");
       auto uuid = c.args.string("uuid");
       return session_call(c, [&](auto& rt, auto& state, auto& session_slot, auto stop) {
         return friends_action(rt, state, session_slot, kind, uuid, stop);
       });
     }},
});
}  // namespace

std::span<const CommandRow> online_command_rows() { return kRows; }

}  // namespace qv
