#pragma once
// The Microsoft identity platform for consumer accounts (OAuth 2.0): the device-authorization
// request and the three token grants the launcher uses, and the records read from their answers.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "core/json.hpp"
#include "net/http.hpp"

namespace qv {

// The launcher's public client id (its Microsoft application id), the same in every request and
// in the authorize address. Its one home is the built-in configuration, app/launcher.conf.json,
// from which the build takes it: a real sign-in needs the id that Microsoft registered there.
inline constexpr std::string_view OAUTH_CLIENT_ID = QV_MS_CLIENT_ID;
inline constexpr std::string_view kMsScope = "XboxLive.signin offline_access";
inline constexpr std::string_view kDeviceCodePath = "/consumers/oauth2/v2.0/devicecode";
inline constexpr std::string_view kTokenPath = "/consumers/oauth2/v2.0/token";
inline constexpr std::string_view kRedirectPath = "/auth/microsoft/callback";

// True for a token that can travel as it is: one or more visible ASCII characters (no space, no
// control character, nothing beyond ASCII). A token is spent in headers, JSON bodies, the secret
// store and the game's command line; one with a line feed or a NUL would be cut or split there.
bool usable_token(std::string_view token);

// The sign-in redirect address: the backend's address and the callback path.
std::string sign_in_redirect_address(std::string_view backend);

struct MsToken {
  std::string access_token;
  std::optional<std::string> refresh_token;
};

struct MsError {
  std::string error;
  std::optional<std::string> error_description;
  // error_description when present (even empty), else error.
  [[nodiscard]] const std::string& shown() const { return error_description ? *error_description : error; }
};

struct RawDeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
};

// Whole-body readers: a body that is not JSON, a key given twice, a missing required key or a
// value of the wrong type fail with the reader's message.
std::expected<MsToken, std::string> read_ms_token(std::string_view body);
std::expected<MsError, std::string> read_ms_error(std::string_view body);
std::expected<RawDeviceCode, std::string> read_raw_device_code(std::string_view body);

// The Http error of an answer that cannot be decoded.
AppError answer_decode_error(std::string_view cause);

// `login` is the identity platform's base address (Endpoints::ms_login).
// Every request ends at once with the failure "Cancelled." (is_cancelled) when `stop` is requested.
Result<RawDeviceCode> request_device_code(const HttpClient& http, std::string_view login, std::stop_token stop = {});

// A refused poll: the refusal's MsError, or the mark that its body was none.
struct NotMsError {};
using PollOutcome = std::variant<MsToken, MsError, NotMsError>;
Result<PollOutcome> poll_device_token(const HttpClient& http, std::string_view login, std::string_view device_code,
                                      std::stop_token stop = {});

Result<MsToken> exchange_login_code(const HttpClient& http, std::string_view login, std::string_view backend,
                                    std::string_view code, std::string_view verifier, std::stop_token stop = {});
Result<MsToken> refresh_ms_token(const HttpClient& http, std::string_view login, std::string_view refresh_token,
                                 std::stop_token stop = {});

inline constexpr const char* kMsLoginExpired = "Your Microsoft login has expired. Please sign in again.";
inline constexpr const char* kMsUnusableToken = "Microsoft sent an unusable token.";
inline constexpr const char* kMsUnusableRefreshToken = "Microsoft sent an unusable refresh token.";

}  // namespace qv
