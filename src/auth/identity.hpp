#pragma once
// The Microsoft identity platform for consumer accounts (OAuth 2.0): the device-authorization
// request and the three token grants the launcher uses, and the records read from their answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "core/json.hpp"
#include "net/http.hpp"

namespace qv {

// The launcher's public client id, the same in every request and in the authorize address.
inline constexpr std::string_view OAUTH_CLIENT_ID = "466f9aaa-2047-430a-97a3-b0801ac24949";
inline constexpr std::string_view kMsScope = "XboxLive.signin offline_access";
inline constexpr std::string_view kDeviceCodePath = "/consumers/oauth2/v2.0/devicecode";
inline constexpr std::string_view kTokenPath = "/consumers/oauth2/v2.0/token";
inline constexpr std::string_view kRedirectPath = "/auth/microsoft/callback";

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
Result<RawDeviceCode> request_device_code(const HttpClient& http, std::string_view login);

// A refused poll: the refusal's MsError, or the mark that its body was none.
struct NotMsError {};
using PollOutcome = std::variant<MsToken, MsError, NotMsError>;
Result<PollOutcome> poll_device_token(const HttpClient& http, std::string_view login, std::string_view device_code);

Result<MsToken> exchange_login_code(const HttpClient& http, std::string_view login, std::string_view backend,
                                    std::string_view code, std::string_view verifier);
Result<MsToken> refresh_ms_token(const HttpClient& http, std::string_view login, std::string_view refresh_token);

inline constexpr const char* kMsLoginExpired = "Your Microsoft login has expired. Please sign in again.";

}  // namespace qv
