#pragma once
// JSON for the whole launcher: nlohmann's reader and writer, an order-keeping value type
// for everything we write (store files and answers list their keys in a fixed order), a
// strict parser (duplicate keys and trailing text refused) and checked typed readers whose
// messages name what was expected, as a player or a maintainer would want to read them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace qv {

using Json = nlohmann::ordered_json;

// A failure of a typed read; converted to AppError::json (or an argument failure) at the boundary.
struct JsonReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace detail {
// Builds a DOM while refusing a key that occurs twice in one object.
template <class J>
class StrictSax : public nlohmann::json_sax<J> {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  J root;
  std::string error;

  bool null() override { return put(J(nullptr)); }
  bool boolean(bool v) override { return put(J(v)); }
  bool number_integer(number_integer_t v) override { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(J(v)); }
  bool string(string_t& v) override { return put(J(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    J* v = put_container(J::object());
    frames_.push_back({v, {}, {}});
    return true;
  }
  bool key(string_t& k) override {
    auto& f = frames_.back();
    if (!f.keys.insert(k).second) {
      error = "duplicate field `" + k + "`";
      return false;
    }
    f.pending_key = k;
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    J* v = put_container(J::array());
    frames_.push_back({v, {}, {}});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  struct Frame {
    J* value;
    std::unordered_set<std::string> keys;
    std::string pending_key;
  };
  std::vector<Frame> frames_;
  bool started_ = false;

  J* put_container(J v) {
    if (frames_.empty()) {
      root = std::move(v);
      started_ = true;
      return &root;
    }
    auto& f = frames_.back();
    if (f.value->is_array()) {
      f.value->push_back(std::move(v));
      return &f.value->back();
    }
    auto& slot = (*f.value)[f.pending_key];
    slot = std::move(v);
    return &slot;
  }
  bool put(J v) {
    put_container(std::move(v));
    return true;
  }
};

std::string clean_parse_message(std::string what);
}  // namespace detail

// Parses exactly one JSON value, with only white space around it; a key given twice in one
// object, trailing characters or a syntax error fail with the reader's message.
template <class J = Json>
std::expected<J, std::string> parse_strict_as(std::string_view text) {
  detail::StrictSax<J> sax;
  bool ok = false;
  try {
    ok = J::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(detail::clean_parse_message(e.what()));
  }
  if (!ok) return std::unexpected(detail::clean_parse_message(sax.error.empty() ? "invalid JSON" : sax.error));
  return std::move(sax.root);
}

inline Result<Json> parse_strict(std::string_view text) {
  auto r = parse_strict_as<Json>(text);
  if (!r) return fail(AppError::json(r.error()));
  return std::move(*r);
}

// Lenient parse (duplicates: last wins), for values that other programs hand us whole.
std::optional<Json> parse_lenient(std::string_view text);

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

// Checked reading of the members of one object. Unknown keys are ignored.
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

// Compact JSON text of a value (answers to the page). Invalid UTF-8 is replaced, never thrown.
std::string to_compact(const Json& v);
// Pretty JSON text with a two-space indent, as the store files are written.
Result<std::string> to_pretty(const Json& v);

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& p);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace qv
