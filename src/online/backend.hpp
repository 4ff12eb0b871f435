#pragma once
// The client of the maker's backend server: public reads, requests on behalf of the active
// account (with the session handshake) and the text of a refused request.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "net/http.hpp"
#include "online/session.hpp"

namespace qv {

inline constexpr std::chrono::seconds kPublicReadTimeout{8};
inline constexpr std::chrono::seconds kAuthedTimeout{12};

// The deepest nesting of arrays and objects read from the backend or the partner list; a
// deeper answer is refused before it is parsed, so that no reader or writer recurses without bound.
inline constexpr std::size_t kMaxAnswerDepth = 128;
// The largest answer body read; a longer one ends the transfer.
inline constexpr std::size_t kMaxAnswerBytes = 16u << 20;

// One exchange as the online services see it: the status (0 when none arrived), whether the
// answer's header block was complete, the body, and the failure when the transfer did not end.
struct Exchange {
  long status = 0;
  bool headers_done = false;
  std::string url;
  std::string body;
  std::optional<AppError> failure;  // Http: the request could not be sent, timed out or the body was cut off
};

// Sends through the shared client with a time-out for the whole exchange and reads at most
// kMaxAnswerBytes of the body. A request that carries a credential follows no redirect: a 3xx
// is then its answer, so the token never goes to another address. A stop of the calling task
// ends the transfer.
Exchange exchange(const HttpClient& client, const HttpRequest& request, bool follow_redirects,
                  std::stop_token stop = {});

// True when no array or object in the text lies more than max_depth levels deep (strings are skipped).
bool nesting_within(std::string_view text, std::size_t max_depth = kMaxAnswerDepth);

// Parses an answer body into a value whose object members are in ascending byte order of
// their keys (a repeated key keeps its last value); the failure is the reader's description.
std::expected<Json, std::string> parse_answer(std::string_view text);

// GET of backend + "/v1" + path (8 s), no header or credential of its own. 400 to 599 fail
// with the status error; any other status is read as JSON (an empty body is a decoding failure).
Result<Json> backend_get(const HttpClient& client, const std::string& backend_base, const std::string& path,
                         std::stop_token stop = {});

// The failure for an answer whose status was not accepted: the backend's error.message, else
// "The Quorvane servers answered {status}.".
AppError backend_error_body(const Exchange& answer);

// A request on behalf of the active account with the backend session's bearer token.
// `path` begins with "/v1/". JSON null stands for an empty answer.
Result<Json> authed_request(Runtime& rt, AppState& state, BackendSessionSlot& session_slot, const std::string& method,
                            const std::string& path, const std::optional<Json>& body, std::stop_token stop = {});

// Opens a session for the account: its Minecraft token from the sign-in, the backend's
// challenge, the join on the session server and the verify.
Result<BackendSession> backend_handshake(Runtime& rt, BackendSessionSlot& session_slot, const Account& account,
                                         std::stop_token stop = {});

inline constexpr const char* kSignInFirst = "Sign in with your Microsoft account first.";
inline constexpr const char* kLoginNotAccepted = "The Quorvane servers did not accept the login. Please try again.";
inline constexpr const char* kNoChallenge = "The Quorvane servers sent no login challenge.";
inline constexpr const char* kNoSession = "The Quorvane servers sent no session.";

}  // namespace qv
