#pragma once
// Strict reading of downloaded documents: version descriptions, the version manifest, asset
// indexes, the Java runtime index and manifests, Modrinth answers, the download server's file
// list. Every reader of a document that comes over the network is written in this style: a
// JsonNode tree and strict::record / list / map / optional, with the messages of a derived
// reader ("invalid type: ..., expected struct X", "missing field `k`", "duplicate field `k`").
// The values the launcher writes and reads back itself (store files) and the page's command
// arguments use ObjectReader over Json (core/json.hpp) instead: there the launcher decides the
// layout, keys are looked up by name, and the order-keeping Json is also what gets written.
//
// Unlike parse_strict, a repeated key is not refused while parsing: whether it is an error
// depends on the record (a repeated record field fails, a repeated map key keeps the last
// value), so the tree keeps every member in document order and the record readers decide.
// A fetch may also refuse every repeated key of a document up front (first_repeated_key).
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace qv {

struct JsonNode {
  enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;    // Int: negative integers
  std::uint64_t uinteger = 0;  // Uint: non-negative integers
  std::string text;            // String: the text; Float: the number as written
  std::vector<JsonNode> items;
  std::vector<std::pair<std::string, JsonNode>> members;  // document order, repeats kept

  // Declared here and defaulted below the class: a member of type pair<string, JsonNode>
  // needs JsonNode complete, which it only is after the closing brace (clang checks this
  // when the members are defaulted inside the class).
  JsonNode();
  JsonNode(const JsonNode&);
  JsonNode(JsonNode&&) noexcept;
  JsonNode& operator=(const JsonNode&);
  JsonNode& operator=(JsonNode&&) noexcept;
  ~JsonNode();

  [[nodiscard]] bool is_null() const { return kind == Kind::Null; }
};
inline JsonNode::JsonNode() = default;
inline JsonNode::JsonNode(const JsonNode&) = default;
inline JsonNode::JsonNode(JsonNode&&) noexcept = default;
inline JsonNode& JsonNode::operator=(const JsonNode&) = default;
inline JsonNode& JsonNode::operator=(JsonNode&&) noexcept = default;
inline JsonNode::~JsonNode() = default;

// Parses one JSON value with nothing but white space around it. Syntax errors, invalid UTF-8,
// an empty document and trailing text fail with the parser's message.
std::expected<JsonNode, std::string> parse_document(std::string_view bytes);

// Typed reads; each throws JsonReadError with a message that names what was expected.
namespace strict {

std::string describe(const JsonNode& v);  // string "x", integer `5`, null, map, sequence...
[[noreturn]] void invalid_type(const JsonNode& v, std::string_view expected);

std::string string(const JsonNode& v);
bool boolean(const JsonNode& v);
std::uint64_t u64(const JsonNode& v);  // no fraction, no exponent, not negative
std::uint32_t u32(const JsonNode& v);

// null gives none, anything else goes through read.
template <class F>
auto optional(const JsonNode& v, F&& read) -> std::optional<decltype(read(v))> {
  if (v.is_null()) return std::nullopt;
  return read(v);
}

// A JSON array (null refused), every element through read, document order kept.
template <class F>
auto list(const JsonNode& v, F&& read) -> std::vector<decltype(read(v))> {
  if (v.kind != JsonNode::Kind::Array) invalid_type(v, "a sequence");
  std::vector<decltype(read(v))> out;
  out.reserve(v.items.size());
  for (const auto& item : v.items) out.push_back(read(item));
  return out;
}

// A JSON object with any keys; a repeated key replaces the earlier value.
template <class F>
auto map(const JsonNode& v, F&& read) -> std::unordered_map<std::string, decltype(read(v))> {
  if (v.kind != JsonNode::Kind::Object) invalid_type(v, "a map");
  std::unordered_map<std::string, decltype(read(v))> out;
  out.reserve(v.members.size());
  for (const auto& [key, value] : v.members) out.insert_or_assign(key, read(value));
  return out;
}

// The first key, in document order, that one object of the tree gives twice; none when no
// object repeats a key.
std::optional<std::string> first_repeated_key(const JsonNode& v);

// One member of a record: its key, how its absence is treated and how its value is read.
struct Field {
  enum class Presence { Required, Optional, List };
  std::string_view key;
  Presence presence;
  std::function<void(const JsonNode&)> read;
};

// Reads an object's members in document order: a listed key's value is read at once (so the
// first bad value in document order is the one reported), a listed key given twice fails,
// unlisted keys are skipped; at the end a missing required key fails. Optional and list
// members keep the caller's defaults when absent.
void record(const JsonNode& v, std::string_view what, std::initializer_list<Field> fields);

}  // namespace strict

// Parses the bytes and runs a record reader on the top value, which must be an object;
// any failure is the reader's message.
template <class F>
auto read_document(std::string_view bytes, F&& read)
    -> std::expected<decltype(read(std::declval<JsonNode>())), std::string> {
  auto doc = parse_document(bytes);
  if (!doc) return std::unexpected(doc.error());
  try {
    return read(*doc);
  } catch (const JsonReadError& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace qv
