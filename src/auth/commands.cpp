#include "auth/commands.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "auth/auth_state.hpp"
#include "auth/credential_store.hpp"
#include "auth/device_code.hpp"
#include "auth/sign_in_view.hpp"
#include "core/app_state.hpp"

namespace qv {

DeviceCode read_device_code(const Json& v) {
  ObjectReader r(v, "struct DeviceCode");
  return DeviceCode{r.str("deviceCode"), r.str("userCode"), r.str("verificationUri"), r.u64("expiresIn"),
                    r.u64("interval")};
}

Json serialize_device_code(const DeviceCode& c) {
  Json j = Json::object();
  j["deviceCode"] = c.deviceCode;
  j["userCode"] = c.userCode;
  j["verificationUri"] = c.verificationUri;
  j["expiresIn"] = c.expiresIn;
  j["interval"] = c.interval;
  return j;
}

void add_account_task(Runtime& rt, std::stop_token stop) {
  Status outcome = [&]() -> Status {
    SignInStop requests(*rt.states.get<AuthState>(), stop);
    auto token = popup_login(rt, std::nullopt, requests.token());
    if (!token) return fail(as_sign_in_failure(token.error()));
    if (auto r = complete_login(auth_context(rt), *token, requests.token()); !r)
      return fail(as_sign_in_failure(r.error()));
    return {};
  }();
  if (!outcome) {
    // Whether or not standard error can take the line, the exit code tells the failure.
    std::string line = "QUORVANE-ERROR: " + outcome.error().display() + "\n";
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fflush(stderr);
    rt.shell.exit(1);
    return;
  }
  rt.shell.exit(0);
}

namespace {

Result<Json> login_popup_bounds(Runtime& rt, const Bounds& b) {
  std::optional<std::string> label = rt.states.get<AuthState>()->login_webview.copy();
  if (!label) return Json(nullptr);
  auto side = [](double v) { return std::isnan(v) ? 1.0 : std::max(v, 1.0); };
  rt.shell.set_child_view_bounds(*label, Bounds{b.x, b.y, side(b.width), side(b.height)});
  return Json(nullptr);
}

using K = CommandKind;
constexpr std::array kRows = std::to_array<CommandRow>({
    {"login_start",
     K::Async,
     {need<AppState>("state")},
     [](CommandContext& c) -> Result<Json> {
       auto code = login_start(auth_context(c.rt), c.stop);
       if (!code) return fail(code.error());
       return serialize_device_code(*code);
     }},
    {"login_finish",
     K::Async,
     {need<AppState>("state")},
     [](CommandContext& c) -> Result<Json> {
       DeviceCode code = c.args.record("code", read_device_code);
       return login_finish(auth_context(c.rt), code, c.stop);
     }},
    {"login_popup",
     K::Async,
     {need<AppState>("state")},
     [](CommandContext& c) -> Result<Json> {
       return login_popup(c.rt, c.args.opt_record("bounds", read_bounds), c.stop);
     }},
    {"login_popup_bounds",
     K::Sync,
     {need<AppState>("state")},
     [](CommandContext& c) { return login_popup_bounds(c.rt, c.args.record("bounds", read_bounds)); }},
    {"login_cancel",
     K::Sync,
     {need<AppState>("state")},
     [](CommandContext& c) -> Result<Json> {
       login_cancel(*c.rt.states.get<AuthState>());
       return Json(nullptr);
     }},
});

}  // namespace

std::span<const CommandRow> auth_command_rows() { return kRows; }

}  // namespace qv
