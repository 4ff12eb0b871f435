#include "auth/device_code.hpp"

#include <algorithm>

namespace qv {

Result<DeviceCode> login_start(const AuthContext& c) {
  // First, so that a cancel left from an earlier sign-in cannot stop this one.
  c.auth.login_cancel_flag.exchange(false);
  auto raw = request_device_code(*c.app.http, c.endpoints.ms_login);
  if (!raw) return fail(raw.error());
  return DeviceCode{raw->device_code, raw->user_code, raw->verification_uri, raw->expires_in, raw->interval};
}

Result<Json> login_finish(const AuthContext& c, const DeviceCode& code, std::stop_token stop) {
  AuthClock& clock = *c.auth.clock;
  // Saturating: a code that claims to live for ever, or an interval beyond the clock's range,
  // neither wraps round to the past (which would poll at once) nor overflows.
  const auto deadline = saturating_add(clock.now(), std::max<std::uint64_t>(code.expiresIn, 30));
  std::uint64_t interval = std::max<std::uint64_t>(code.interval, 1);
  for (;;) {
    const auto next_poll = saturating_add(clock.now(), interval);
    for (auto now = clock.now(); now < next_poll; now = clock.now()) {
      if (c.auth.login_cancel_flag.load() || stop.stop_requested()) return fail_msg(kLoginCancelled);
      // A poll due after the deadline could only end in expiry: end as soon as it is passed.
      if (now > deadline) return fail_msg(kLoginCodeExpired);
      clock.sleep_for(kCancelCheckStep);
    }
    if (clock.now() > deadline) return fail_msg(kLoginCodeExpired);

    auto outcome = poll_device_token(*c.app.http, c.endpoints.ms_login, code.deviceCode);
    if (!outcome) return fail(outcome.error());
    if (auto* token = std::get_if<MsToken>(&*outcome)) {
      if (auto r = complete_login(c, *token); !r) return fail(r.error());
      return serialize_accounts_view(accounts_view(c.app));
    }
    if (std::holds_alternative<NotMsError>(*outcome)) return fail_msg("Unexpected answer from Microsoft.");
    const MsError& refusal = std::get<MsError>(*outcome);
    if (refusal.error == "authorization_pending") continue;
    if (refusal.error == "slow_down") {
      interval = interval > UINT64_MAX - 5 ? UINT64_MAX : interval + 5;
      continue;
    }
    if (refusal.error == "expired_token") return fail_msg(kLoginCodeExpired);
    if (refusal.error == "authorization_declined") return fail_msg("The login was declined.");
    return fail_msg("Microsoft login failed: " + refusal.shown());
  }
}

void login_cancel(AuthState& auth) {
  auth.login_cancel_flag.exchange(true);
  auto pending = auth.pending_login.lock();
  std::optional<PendingLogin> taken = std::move(*pending);
  pending->reset();
  // The waiting side may already be gone; its sender then drops the failure.
  if (taken) taken->sender.send(fail_msg(kLoginCancelled));
}

}  // namespace qv
