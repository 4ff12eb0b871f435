#pragma once
// Device-code sign-in (RFC 8628): login_start asks for a code that the player enters on
// Microsoft's page; login_finish polls until Microsoft reports the outcome and completes the
// sign-in. login_cancel ends a waiting poll loop and a waiting sign-in view.
#include <stop_token>

#include "auth/commands.hpp"
#include "auth/token_cache.hpp"

namespace qv {

inline constexpr const char* kLoginCodeExpired = "The login code expired. Please try again.";
inline constexpr std::chrono::milliseconds kCancelCheckStep{250};

// `stop` (the task's stop) and login_cancel end a request in flight with "Login cancelled.".
Result<DeviceCode> login_start(const AuthContext& c, std::stop_token stop = {});
// Answers the accounts view after the completion. `stop` (the task's stop) ends a wait like a
// cancel; it and login_cancel also end a poll or a completion request in flight.
Result<Json> login_finish(const AuthContext& c, const DeviceCode& code, std::stop_token stop = {});
// Raises the cancel flag, stops every sign-in's request in flight and ends a waiting sign-in
// view with "Login cancelled.".
void login_cancel(AuthState& auth);

}  // namespace qv
