#pragma once
// Small request helpers shared by the Java, mods and client jar stages: a GET whose status
// from 400 to 599 is a failure, and a JSON body read into a record, where a body that does
// not read counts as a network failure (the response could not be decoded).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "net/http.hpp"

namespace qv {

// Http "error decoding response body: {cause}".
AppError decode_error(std::string_view cause);

// GET the url (optional overall time-out), refuse 400-599, parse the body strictly.
Result<Json> fetch_json(const HttpClient& http, const std::string& url,
                        std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Runs a typed reader over a fetched document; a JsonReadError becomes decode_error.
template <class F>
auto decode_body(F&& reader) -> Result<decltype(reader())> {
  try {
    return reader();
  } catch (const JsonReadError& e) {
    return fail(decode_error(e.what()));
  } catch (const nlohmann::json::exception& e) {
    return fail(decode_error(detail::clean_parse_message(e.what())));
  }
}

}  // namespace qv
