#include "net/modrinth.hpp"

#include <algorithm>

#include "core/sorted_json.hpp"

namespace qv::modrinth {

std::string list_value(const std::vector<std::string>& items) { return to_compact(Json(items)); }

std::string segment(std::string_view id) { return percent_encode(id); }

AppError send_error(const std::string& url) { return AppError::http("error sending request for url (" + url + ")"); }
AppError decode_error() { return AppError::http("error decoding response body"); }

std::string form_query(const Query& query) { return form_encode(query); }

std::string build_url(std::string_view base, std::string_view path, const Query& query) {
  std::string out(base);
  out += path;
  if (!query.empty()) out.append("?").append(form_query(query));
  return out;
}

Result<std::string> Client::exchange(HttpRequest request) const {
  request.timeout = timeout_;
  const std::string url = request.url;
  auto response = http_.send(request);
  // The transport's own detail (refused connection, time-out) stays out of the player's text.
  if (!response) return fail(send_error(url));
  if (auto text = status_error_text(response->status, url)) return fail(AppError::http(*text));
  return std::move(response->body);
}

Result<std::string> Client::get_body(const std::string& full_url) const {
  HttpRequest request;
  request.url = full_url;
  return exchange(std::move(request));
}

Result<std::string> Client::post_body(std::string_view path, const Json& body) const {
  HttpRequest request;
  request.method = "POST";
  request.url = url(path);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = to_sorted_compact(body);
  return exchange(std::move(request));
}

}  // namespace qv::modrinth
