#pragma once
// Sign-in completion and the Minecraft token cache: complete_login turns a fresh Microsoft
// token answer into a stored, active account; valid_access_token hands out a Minecraft access
// token for a stored account, from the cache or by refreshing its stored refresh token.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "auth/auth_state.hpp"
#include "auth/identity.hpp"
#include "core/app_state.hpp"
#include "core/runtime.hpp"

namespace qv {

// A cached token is handed out only while it has more than this left.
inline constexpr std::chrono::seconds kTokenReuseMargin{300};

// t + seconds, held at the clock's last instant instead of wrapping.
std::chrono::steady_clock::time_point saturating_add(std::chrono::steady_clock::time_point t, std::uint64_t seconds);

// What the sign-in works with: the shared state, its own state and the service addresses.
struct AuthContext {
  AppState& app;
  AuthState& auth;
  const Endpoints& endpoints;
};
AuthContext auth_context(Runtime& rt);

Status complete_login(const AuthContext& c, const MsToken& ms);

// The Minecraft access token (valid for at least 300 s more) and the account record after the
// call (renewed name and xuid after a refresh).
Result<std::pair<std::string, Account>> valid_access_token(const AuthContext& c, const Account& account);
Result<std::pair<std::string, Account>> valid_access_token(Runtime& rt, const Account& account);

}  // namespace qv
