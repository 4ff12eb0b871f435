#pragma once
// The Microsoft sign-in in a web view (OAuth 2.0 authorization code with PKCE, S256): the view
// shows Microsoft's own pages, every navigation of it is checked, and the redirect to the
// sign-in redirect address is caught before it loads. The view is laid over the main window at
// the page's box, or, without a box, opens in a window of its own (the --add-account mode).
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "auth/auth_state.hpp"
#include "auth/identity.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/shell.hpp"

namespace qv {

inline constexpr std::string_view kAuthorizePath = "/consumers/oauth2/v2.0/authorize";
inline constexpr const char* kSignInWindowTitle = "Sign in with Microsoft";
inline constexpr double kSignInWindowWidth = 500, kSignInWindowHeight = 680;
inline constexpr double kSignInWindowMinWidth = 400, kSignInWindowMinHeight = 500;

// The one-time values of one sign-in.
struct PkceSession {
  std::string verifier;   // two version-4 UUIDs as 64 lower-case hexadecimal digits
  std::string challenge;  // base64url (no padding) of the verifier's SHA-256
  std::string state;      // one more version-4 UUID as 32 hexadecimal digits
};
PkceSession make_pkce_session();
// The S256 challenge of a verifier.
std::string pkce_challenge(std::string_view verifier);

// The authorize address with its nine query pairs, in order.
std::string authorize_address(std::string_view ms_login, std::string_view redirect, const PkceSession& pkce);

// True when url has the redirect address's scheme, host, port (explicit or the scheme's
// default) and path (trailing "/" removed); query, fragment and user are not compared.
bool is_login_callback(std::string_view url, std::string_view redirect);
// The decoded value of the first pair of an application/x-www-form-urlencoded query whose
// decoded key is `key`.
std::optional<std::string> query_param(std::string_view query, std::string_view key);
// The authorization code of a callback address, or the failure it reports.
Result<std::string> read_login_callback(std::string_view url, std::string_view expected_state);

// Hands a result to the waiting sign-in only when its view has this label.
void resolve_pending_login(AuthState& auth, const std::string& label, Result<std::string> result);

// "login-stage" to every listener; a failure to emit is ignored.
void emit_login_stage(Shell& shell, std::string_view stage);

// Opens the view (a child view over the main window at `bounds`, or its own window), waits for
// the code, closes the view, emits "minecraft" and exchanges the code. `stop` (the end of the
// task) ends the wait like a cancel.
Result<MsToken> popup_login(Runtime& rt, std::optional<Bounds> bounds, std::stop_token stop = {});
// The page command: the whole sign-in, answering the accounts view.
Result<Json> login_popup(Runtime& rt, std::optional<Bounds> bounds, std::stop_token stop = {});

}  // namespace qv
