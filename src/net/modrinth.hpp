#pragma once
// The one client of the Modrinth API (version 2), shared by the mod catalogue and the install
// pipeline's voice-chat step. It lies below the subsystems so that both can use it: the
// catalogue and the install are siblings and may not include each other.
//
// Every request goes through the shared HttpClient with one overall time-out, is never
// retried and never cached. Query pairs are form-encoded by the URL standard (a list value is first written as
// compact JSON), a body is compact JSON with its keys in byte order. Failures are AppError::Http
// with the client's one-line description and nothing appended:
//   "error sending request for url ({url})", "HTTP status client error (404 Not Found) for url ({url})",
//   "error decoding response body".
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/strict_json.hpp"
#include "net/http.hpp"

namespace qv::modrinth {

inline constexpr std::chrono::milliseconds kCatalogueTimeout{15000};

using Query = std::vector<std::pair<std::string, std::string>>;

// The value of a list parameter: the list as compact JSON text (form-encoded later).
std::string list_value(const std::vector<std::string>& items);

// An id as one path segment: real ids (letters and digits) stay unchanged; anything else is
// percent-encoded so that no id can reach another path or add a query.
std::string segment(std::string_view id);

// The pairs joined with "&", each name and value form-encoded.
std::string form_query(const Query& query);
// base + path, then "?" and the encoded pairs when there are any.
std::string build_url(std::string_view base, std::string_view path, const Query& query = {});

AppError send_error(const std::string& url);
AppError decode_error();

class Client {
 public:
  Client(const HttpClient& http, std::string base, std::chrono::milliseconds timeout = kCatalogueTimeout)
      : http_(http), base_(std::move(base)), timeout_(timeout) {}

  [[nodiscard]] std::string url(std::string_view path, const Query& query = {}) const {
    return build_url(base_, path, query);
  }

  // GET of a full address (built by url()); the whole body of a 1xx-3xx answer.
  Result<std::string> get_body(const std::string& full_url) const;
  // POST of a JSON body (keys sorted), Content-Type application/json.
  Result<std::string> post_body(std::string_view path, const Json& body) const;

  // The same, read as one strict JSON document by `reader` (which throws JsonReadError);
  // a body that does not parse or does not fit is decode_error().
  template <class F>
  auto get(const std::string& full_url, F&& reader) const -> Result<decltype(reader(std::declval<const JsonNode&>()))> {
    auto body = get_body(full_url);
    if (!body) return fail(body.error());
    return decode(*body, reader);
  }
  template <class F>
  auto post(std::string_view path, const Json& json, F&& reader) const
      -> Result<decltype(reader(std::declval<const JsonNode&>()))> {
    auto body = post_body(path, json);
    if (!body) return fail(body.error());
    return decode(*body, reader);
  }

  // The one way a catalogue answer is read: the strict reader of core/strict_json.hpp; any
  // failure it names stays out of the player's text.
  template <class F>
  static auto decode(std::string_view body, F&& reader) -> Result<decltype(reader(std::declval<const JsonNode&>()))> {
    auto read = read_document(body, std::forward<F>(reader));
    if (!read) return fail(decode_error());
    return std::move(*read);
  }

 private:
  Result<std::string> exchange(HttpRequest request) const;

  const HttpClient& http_;
  std::string base_;
  std::chrono::milliseconds timeout_;
};

}  // namespace qv::modrinth
