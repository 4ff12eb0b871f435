#include "net/fetch_json.hpp"

namespace qv {

AppError decode_error(std::string_view cause) {
  return AppError::http("error decoding response body: " + std::string(cause));
}

Result<JsonNode> fetch_document(const HttpClient& http, const std::string& url,
                                std::optional<std::chrono::milliseconds> timeout, std::stop_token stop) {
  auto response = http.get_checked(url, timeout, std::move(stop));
  if (!response) return fail(response.error());
  return decode_document(response->body);
}

Result<JsonNode> decode_document(std::string_view body) {
  auto parsed = parse_document(body);
  if (!parsed) return fail(decode_error(parsed.error()));
  if (auto repeated = strict::first_repeated_key(*parsed))
    return fail(decode_error("duplicate field `" + *repeated + "`"));
  return std::move(*parsed);
}

}  // namespace qv
