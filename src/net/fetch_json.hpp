#pragma once
// Fetching JSON documents from web services: a GET whose status from 400 to 599 is a failure,
// and a body read into the strict tree of core/strict_json.hpp, where a body that does not read
// counts as a network failure (the response could not be decoded).
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/strict_json.hpp"
#include "net/http.hpp"

namespace qv {

// The client's description of an answer that cannot be decoded, and the one reason the player
// is given with it. The reader's own wording (parser positions, field names, quoted values)
// means nothing to a player: it goes to the log.
inline constexpr std::string_view kDecodeFailure = "error decoding response body";
inline constexpr std::string_view kUnreadableAnswer = "the answer was not readable";

// Writes the reader's wording to standard error as one line, every quoted value of the answer
// left out (it may be a token).
void log_unreadable_answer(std::string_view cause);

// Http "error decoding response body: the answer was not readable"; the cause is logged.
AppError decode_error(std::string_view cause);

// GET the url (optional overall time-out, optional stop), refuse 400-599, parse the body.
// A key given twice in any object of the document is refused as "duplicate field `key`".
Result<JsonNode> fetch_document(const HttpClient& http, const std::string& url,
                                std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                std::stop_token stop = {});

// Reads a body already fetched, with the same rules as fetch_document.
Result<JsonNode> decode_document(std::string_view body);

// Runs a typed reader over a fetched document; a JsonReadError becomes decode_error.
template <class F>
auto decode_body(F&& reader) -> Result<decltype(reader())> {
  try {
    return reader();
  } catch (const JsonReadError& e) {
    return fail(decode_error(e.what()));
  }
}

}  // namespace qv
