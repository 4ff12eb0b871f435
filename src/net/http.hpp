#pragma once
// The shared HTTP client, the one place that speaks to libcurl: one share handle (connections,
// DNS, TLS sessions), a connect time-out, a read time-out (the longest wait for the next piece
// of a response), a floor on speed, and per-request options: an overall time-out, the redirect
// policy (each hop checked against the https-or-loopback rule before anything is sent to it),
// a cap on the body, and a stop token (a stop requested while a request runs ends it with the
// failure "Cancelled."). A body is held in memory or handed to a sink of the caller's.
// Copies share the same client.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace qv {

struct HttpOptions {
  std::string user_agent = kUserAgent;
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds read_timeout{60000};
  // The floor on speed: a transfer that stays below this many bytes a second for read_timeout
  // fails like a read time-out, so a server that drips a few bytes cannot hold it for ever.
  std::uint32_t min_speed = 1024;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Which redirects a request follows. Every hop followed is checked against the
// https-or-loopback rule before anything is sent to it.
enum class Redirects {
  None,      // a 3xx answer is the response
  SameHost,  // followed while the scheme, host and port stay those of the first address
  Checked,   // followed wherever the rule allows (at most 10)
};

// A body held in memory (documents, service answers) is never larger than this by default.
inline constexpr std::size_t kMaxBodyBytes = kMaxJsonBytes;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::optional<std::chrono::milliseconds> timeout;  // whole request; none = only connect/read time-outs
  std::stop_token stop;  // a requested stop ends the transfer; the default token never stops
  Redirects redirects = Redirects::Checked;
  std::uint64_t max_body = kMaxBodyBytes;  // a longer body ends the transfer, in memory or to a sink
  // Replaces the client's read time-out (and the window of its speed floor) for this request.
  std::optional<std::chrono::milliseconds> read_timeout;
  bool as_sent = false;  // no compression asked for: the bytes as stored, matching Content-Length
};

// The failure text of a transfer ended by its stop token; for logs and callers, never shown to players.
inline constexpr std::string_view kCancelledText = "Cancelled.";
AppError cancelled_error();
bool is_cancelled(const AppError& error);

struct HttpResponse {
  long status = 0;
  std::string url;  // final address after redirects
  Headers headers;  // names in lower case
  std::string body;
  [[nodiscard]] bool ok() const { return status >= 200 && status < 300; }
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// "HTTP status client error (404 Not Found) for url (https://...)" for 400-599, none otherwise.
std::optional<std::string> status_error_text(long status, const std::string& url);
// The standard reason phrase of any status ("Not Found"), "<unknown status code>" for others.
std::string reason_phrase(long status);
// "404 Not Found".
std::string status_with_reason(long status);

// Takes a response body piece by piece. begin() sees the final answer's status and headers
// before its first byte. A false return from either ends the transfer, with `refusal` (when
// set) as the failure's detail. Neither may let an exception out: the client catches any and
// ends the transfer.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual bool begin(const HttpResponse& head) = 0;
  virtual bool write(const char* data, std::size_t n) = 0;
  std::string refusal;
};

// How a transfer that did not end well ended, for callers that word it themselves.
enum class Stall {
  None,
  NoData,   // no byte arrived for the read time-out
  TooSlow,  // bytes arrived, but fewer a second than the floor for the read time-out
};

// Everything known of one transfer: the response so far (status 0 when none arrived),
// whether its final header block was complete, and the failure when it did not end well.
struct HttpOutcome {
  HttpResponse response;
  bool head_done = false;
  std::optional<AppError> failure;  // Http "error sending request for url (...): ...", or "Cancelled."
  bool too_large = false;           // the body passed the request's max_body
  Stall stall = Stall::None;
};

class HttpClient {
 public:
  static Result<HttpClient> create(HttpOptions options = {});
  HttpClient() = default;

  // Sends the request and reads the whole body. Transport failures (connection, time-out,
  // a redirect to an address that is not https or loopback) are AppError::Http; any status is a response.
  Result<HttpResponse> send(const HttpRequest& request) const;
  // The transfer as it went, the body in memory (sink null) or handed to the sink.
  HttpOutcome exchange(const HttpRequest& request, BodySink* sink = nullptr) const;
  // send() and turn a status of 400 to 599 into AppError::Http with status_error_text.
  Result<HttpResponse> get_checked(const std::string& url,
                                   std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                   std::stop_token stop = {}) const;

  [[nodiscard]] const HttpOptions& options() const;
  [[nodiscard]] bool valid() const { return static_cast<bool>(shared_); }

  // The transport failure text for a url, as the player sees it after "Network error: ".
  static std::string send_error_text(const std::string& url, const std::string& detail);

 private:
  friend struct EasyHandles;  // net's own transfers (net/easy.hpp)
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~) and keep_also.
std::string percent_encode(std::string_view s, std::string_view keep_also = {});
// application/x-www-form-urlencoded body.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace qv
