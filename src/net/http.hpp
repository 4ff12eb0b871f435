#pragma once
// The shared HTTP client: libcurl with one share handle (connections, DNS, TLS sessions),
// a connect time-out, a read time-out (the longest wait for the next piece of a response),
// a floor on speed, and per-request overall time-outs. Redirects are followed one hop at a
// time, each address checked before anything is sent to it; a body held in memory is capped.
// Copies share the same client. A request may carry a stop token: a stop requested while it
// runs ends it with the failure "Cancelled.".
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

#include <curl/curl.h>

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

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::optional<std::chrono::milliseconds> timeout;  // whole request; none = only connect/read time-outs
  std::stop_token stop;  // a requested stop ends the transfer; the default token never stops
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
std::string reason_phrase(long status);

class HttpClient {
 public:
  static Result<HttpClient> create(HttpOptions options = {});
  HttpClient() = default;

  // Sends the request and reads the whole body. Transport failures (connection, time-out,
  // a redirect to an address that is not https or loopback) are AppError::Http; any status is a response.
  Result<HttpResponse> send(const HttpRequest& request) const;
  // Same, with the body handed piece by piece to sink (its false return aborts the transfer).
  // The returned response has an empty body.
  Result<HttpResponse> send_streaming(const HttpRequest& request,
                                      const std::function<bool(const char*, std::size_t)>& sink) const;
  // send() and turn a status of 400 to 599 into AppError::Http with status_error_text.
  Result<HttpResponse> get_checked(const std::string& url,
                                   std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                   std::stop_token stop = {}) const;

  // A configured easy handle sharing this client's connections; the caller owns it
  // (curl_easy_cleanup). For the parallel downloader's multi interface. The request's stop
  // token is not installed here: the caller owns the handle's progress callback.
  CURL* new_easy(const HttpRequest& request) const;
  [[nodiscard]] const HttpOptions& options() const;
  [[nodiscard]] bool valid() const { return static_cast<bool>(shared_); }

  // The transport failure text for a url, as the player sees it after "Network error: ".
  static std::string send_error_text(const std::string& url, const std::string& detail);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~) and keep_also.
std::string percent_encode(std::string_view s, std::string_view keep_also = {});
// application/x-www-form-urlencoded body.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace qv
