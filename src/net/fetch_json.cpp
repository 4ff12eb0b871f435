#include "net/fetch_json.hpp"

#include <cstdio>

namespace qv {

namespace {
// The cause on one line, each double-quoted value (as the readers quote the answer's strings)
// cut to an ellipsis and control characters made spaces.
std::string log_form(std::string_view cause) {
  std::string out;
  out.reserve(cause.size());
  for (std::size_t i = 0; i < cause.size(); ++i) {
    const char c = cause[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < cause.size() && cause[j] != '"') j += cause[j] == '\\' ? 2 : 1;
      out += "\"\u2026\"";
      i = j;
    } else {
      out += static_cast<unsigned char>(c) < 0x20 || c == '\x7f' ? ' ' : c;
    }
  }
  return out;
}
}  // namespace

void log_unreadable_answer(std::string_view cause) {
  const std::string line = std::string(kDecodeFailure) + ": " + log_form(cause) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

AppError decode_error(std::string_view cause) {
  log_unreadable_answer(cause);
  return AppError::http(std::string(kDecodeFailure) + ": " + std::string(kUnreadableAnswer));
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
