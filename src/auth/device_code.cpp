#include "auth/device_code.hpp"

#include <algorithm>

#include "net/http.hpp"

namespace qv {

SignInStop::SignInStop(AuthState& auth, const std::stop_token& task)
    : auth_(auth), on_task_stop_(task, Forward{source_}) {
  auth_.sign_in_stops.lock()->push_back(source_);
}

SignInStop::~SignInStop() {
  auto stops = auth_.sign_in_stops.lock();
  if (auto it = std::ranges::find(*stops, source_); it != stops->end()) stops->erase(it);
}

AppError as_sign_in_failure(AppError error) {
  return is_cancelled(error) ? error_msg(kLoginCancelled) : std::move(error);
}

Result<DeviceCode> login_start(const AuthContext& c, std::stop_token stop) {
  // First, so that a cancel left from an earlier sign-in cannot stop this one.
  c.auth.login_cancel_flag.exchange(false);
  SignInStop requests(c.auth, stop);
  auto raw = request_device_code(*c.app.http, c.endpoints.ms_login, requests.token());
  if (!raw) return fail(as_sign_in_failure(raw.error()));
  return DeviceCode{raw->device_code, raw->user_code, raw->verification_uri, raw->expires_in, raw->interval};
}

namespace {

Result<Json> poll_until_done(const AuthContext& c, const DeviceCode& code, const std::stop_token& stop,
                             const std::stop_token& requests) {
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

    auto outcome = poll_device_token(*c.app.http, c.endpoints.ms_login, code.deviceCode, requests);
    if (!outcome) return fail(outcome.error());
    if (auto* token = std::get_if<MsToken>(&*outcome)) {
      if (auto r = complete_login(c, *token, requests); !r) return fail(r.error());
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

}  // namespace

Result<Json> login_finish(const AuthContext& c, const DeviceCode& code, std::stop_token stop) {
  // A poll on a server that answers slowly (or drips its answer) ends at the cancel, not when
  // the answer is complete.
  SignInStop requests(c.auth, stop);
  auto view = poll_until_done(c, code, stop, requests.token());
  if (!view) return fail(as_sign_in_failure(view.error()));
  return view;
}

void login_cancel(AuthState& auth) {
  auth.login_cancel_flag.exchange(true);
  for (auto& s : *auth.sign_in_stops.lock()) s.request_stop();
  auto pending = auth.pending_login.lock();
  std::optional<PendingLogin> taken = std::move(*pending);
  pending->reset();
  // The waiting side may already be gone; its sender then drops the failure.
  if (taken) taken->sender.send(fail_msg(kLoginCancelled));
}

}  // namespace qv
