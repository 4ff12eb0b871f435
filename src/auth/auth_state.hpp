#pragma once
// The sign-in's own state: the in-memory Minecraft token cache, the waiting sign-in and the
// label of its open view, with the clock and the secret store that the sign-in uses.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "auth/credential_store.hpp"
#include "core/error.hpp"
#include "core/guarded.hpp"

namespace qv {

// A Minecraft access token kept in memory only. Its expiry is on the monotonic clock, so a
// change of the wall clock never makes a stale token look fresh.
struct CachedToken {
  std::string access_token;
  std::chrono::steady_clock::time_point expires_at;
};

// The open sign-in view and the sender that receives its authorization code or failure.
struct PendingLogin {
  std::string label;
  std::function<void(Result<std::string>)> sender;
};

// The monotonic clock of token expiry and of the device-code wait; tests put a clock of their
// own here so that waits take no real time.
class AuthClock {
 public:
  virtual ~AuthClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};
std::shared_ptr<AuthClock> steady_auth_clock();

struct AuthState {
  Guarded<std::map<std::string, CachedToken>> tokens;  // by account uuid
  Guarded<std::optional<PendingLogin>> pending_login;
  Guarded<std::optional<std::string>> login_webview;
  std::atomic<bool> login_cancel_flag{false};
  // Set before any command runs, never changed afterwards.
  std::shared_ptr<AuthClock> clock = steady_auth_clock();
  std::shared_ptr<SecretStore> secrets = system_secret_store();
};

}  // namespace qv
