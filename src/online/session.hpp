#pragma once
// The backend session of the active account. Its mutex is held across the blocking calls of
// one authenticated request, so only one such request (and one handshake) runs at a time and
// calls made together share the session that the first of them opened.
//
// The session lives here in memory only: it is never written to disk, never sent to the page
// and never put into a log line or a failure text.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/accounts.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/sign_in.hpp"

namespace qv {

struct BackendSession {
  std::string uuid;   // the account the session belongs to, as the sign-in gave it
  std::string token;  // the backend's bearer token
  std::chrono::steady_clock::time_point expires;
};

// How long a session is used after the verify answer was read.
inline constexpr std::chrono::seconds kBackendSessionLifetime{3000};

struct BackendSessionSlot {
  std::mutex mutex;
  std::optional<BackendSession> session;

  // Set once at start-up, before any command runs.
  // What the session needs of the sign-in: a Minecraft access token valid now for the account.
  AccessTokenSource access_token = no_access_token;
  // The monotonic clock of session expiry; tests put their own clock here.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace qv
