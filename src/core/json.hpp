#pragma once
// JSON for the whole launcher: nlohmann's reader and writer, an order-keeping value type
// for everything we write (store files and answers list their keys in a fixed order), a
// strict parser (duplicate keys and trailing text refused) and checked typed readers whose
// messages name what was expected, as a player or a maintainer would want to read them.
// ObjectReader is for the launcher's own files and the page's command arguments; documents
// downloaded from web services are read with the strict tree readers of core/strict_json.hpp.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace qv {

using Json = nlohmann::ordered_json;

// A failure of a typed read; converted to AppError::json (or an argument failure) at the boundary.
struct JsonReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every reader of JSON text (stores, downloaded documents, command arguments, the driver's
// input) refuses arrays and objects nested deeper than this, so that no reader, copy, writer
// or destructor of a value recurses without bound.
inline constexpr std::size_t kMaxJsonDepth = 512;
// The largest JSON text the launcher holds in memory: a store file or a downloaded document
// that is larger fails before it is read.
inline constexpr std::size_t kMaxJsonBytes = std::size_t{64} << 20;

namespace detail {
std::string clean_parse_message(std::string what);
// The parse failure for text nested deeper than kMaxJsonDepth.
std::string too_deep_message();
// The parse failure for text larger than kMaxJsonBytes.
std::string too_large_message();
}  // namespace detail

// Parses exactly one JSON value, with only white space around it; a key given twice in one
// object, trailing characters, invalid UTF-8 or a syntax error fail with the reader's message.
std::expected<Json, std::string> parse_strict_value(std::string_view text);

inline Result<Json> parse_strict(std::string_view text) {
  auto r = parse_strict_value(text);
  if (!r) return fail(AppError::json(r.error()));
  return std::move(*r);
}

// Lenient parse (duplicates: the last value wins, at the place of the first), for values that
// other programs hand us whole.
std::optional<Json> parse_lenient(std::string_view text);
// The same with the parser's message on failure.
std::expected<Json, std::string> parse_lenient_value(std::string_view text);

// How a value is named in a type error: string "x", integer `5`, boolean `true`, null, map, sequence.
std::string describe_json(const Json& v);
[[noreturn]] void throw_invalid_type(const Json& v, std::string_view expected);

// Typed single values; each throws JsonReadError with a message naming the expectation.
std::string json_string(const Json& v);
bool json_bool(const Json& v);
std::uint32_t json_u32(const Json& v);
std::uint64_t json_u64(const Json& v);
std::uint64_t json_usize(const Json& v);
std::int64_t json_i64(const Json& v);
double json_f64(const Json& v);
std::optional<std::string> json_opt_string(const Json& v);  // null gives none

// Checked reading of the members of one object, for the launcher's own values and command
// arguments (not for downloaded documents: see core/strict_json.hpp). Unknown keys are ignored.
class ObjectReader {
 public:
  // Throws "invalid type: ..., expected <what>" when v is not an object.
  ObjectReader(const Json& v, std::string_view what);

  [[nodiscard]] const Json* find(std::string_view key) const;
  [[nodiscard]] const Json& required(std::string_view key) const;  // "missing field `key`"

  std::string str(std::string_view key) const { return json_string(required(key)); }
  bool boolean(std::string_view key) const { return json_bool(required(key)); }
  std::uint32_t u32(std::string_view key) const { return json_u32(required(key)); }
  std::uint64_t u64(std::string_view key) const { return json_u64(required(key)); }
  double f64(std::string_view key) const { return json_f64(required(key)); }

  // Absent or null give none.
  std::optional<std::string> opt_str(std::string_view key) const;
  std::optional<std::uint32_t> opt_u32(std::string_view key) const;
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;

  // Absent gives the default; a present value (null included) must have the type.
  std::string str_or(std::string_view key, std::string def) const;
  bool bool_or(std::string_view key, bool def) const;

  const Json& value() const { return obj_; }

 private:
  const Json& obj_;
};

// Runs a typed read and turns its failure into AppError::json.
template <class F>
auto read_json(F&& f) -> Result<decltype(f())> {
  try {
    return f();
  } catch (const JsonReadError& e) {
    return fail(AppError::json(e.what()));
  } catch (const nlohmann::json::exception& e) {
    return fail(AppError::json(detail::clean_parse_message(e.what())));
  }
}

// Appends a member to an object without looking for its key (ordered objects search every key
// on `operator[]`, which makes filling one with n keys O(n^2)). The caller knows the key is new.
void append_member(Json& object, std::string key, Json value);

// Compact JSON text of a value (answers to the page). Invalid UTF-8 is replaced, never thrown.
std::string to_compact(const Json& v);
// Pretty JSON text with a two-space indent, as the store files are written.
Result<std::string> to_pretty(const Json& v);

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& p);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace qv
