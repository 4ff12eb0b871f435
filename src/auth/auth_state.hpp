#pragma once
// The sign-in's own state: the in-memory Minecraft token cache, the waiting sign-in and the
// label of its open view.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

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

struct AuthState {
  Guarded<std::map<std::string, CachedToken>> tokens;  // by account uuid
  Guarded<std::optional<PendingLogin>> pending_login;
  Guarded<std::optional<std::string>> login_webview;
  std::atomic<bool> login_cancel_flag{false};
};

}  // namespace qv
