#pragma once
// Sign-in completion and the Minecraft token cache: complete_login turns a fresh Microsoft
// token answer into a stored, active account; valid_access_token hands out a Minecraft access
// token for a stored account, from the cache or by refreshing its stored refresh token.
#include <chrono>
#include <cstdint>
#include <stop_token>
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

// `stop` ends a request in flight with the failure "Cancelled." (is_cancelled).
Status complete_login(const AuthContext& c, const MsToken& ms, std::stop_token stop = {});

// The Minecraft access token (valid for at least 300 s more) and the account record after the
// call (renewed name and xuid after a refresh). A refresh changes the stored account's name and
// xuid in place and never which account is active; an account removed while it ran stays
// removed, and the refresh then fails with kAccountNotFound.
Result<std::pair<std::string, Account>> valid_access_token(const AuthContext& c, const Account& account,
                                                           std::stop_token stop = {});
Result<std::pair<std::string, Account>> valid_access_token(Runtime& rt, const Account& account,
                                                           std::stop_token stop = {});

inline constexpr const char* kAccountNotFound = "Account not found.";

// Removes the account from accounts.json and its token from the cache at once, without waiting
// for anything; its refresh token leaves the secret store on a task, after any refresh of the
// account that holds the account's lock has ended (unless the account was signed in again by then).
Status remove_account(Runtime& rt, const std::string& uuid);

}  // namespace qv
