#include "install/pipeline_fetch.hpp"

namespace qv {

AppError decode_error(std::string_view cause) {
  return AppError::http("error decoding response body: " + std::string(cause));
}

Result<Json> fetch_json(const HttpClient& http, const std::string& url,
                        std::optional<std::chrono::milliseconds> timeout) {
  auto response = http.get_checked(url, timeout);
  if (!response) return fail(response.error());
  auto parsed = parse_strict_value(response->body);
  if (!parsed) return fail(decode_error(parsed.error()));
  return std::move(*parsed);
}

}  // namespace qv
