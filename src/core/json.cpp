/*
 * Converts parsed document trees into nlohmann JSON values, either refusing repeated keys or
 * letting the last one win. It also provides typed readers that turn a value into a string,
 * boolean, bounded integer or double, or throw JsonReadError naming the found and expected types.
 * ObjectReader adds field lookup on top of those readers and tells apart required, optional
 * (absent or null) and defaulted fields. Output helpers dump compact or pretty text, and
 * lossy_utf8 replaces invalid byte sequences so paths and texts can be shown.
 */
#include "core/json.hpp"

#include "core/strict_json.hpp"

#include <limits>
#include <unordered_map>

namespace qv {

namespace detail {
// For example, "[json.exception.parse_error.101] parse error: syntax error; last read: 'x'"
// becomes "parse error: syntax error".
std::string clean_parse_message(std::string what) {
  // nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the player needs none of it.
  if (!what.empty() && what.front() == '[') {
    if (auto pos = what.find("] "); pos != std::string::npos) what.erase(0, pos + 2);
  }
  // "; last read: '...'" quotes the input, which may be a token or other secret: it never
  // reaches an error, shown or logged.
  if (auto pos = what.find("; last read:"); pos != std::string::npos) what.erase(pos);
  return what;
}

// Shifting right by 20 turns bytes into whole MiB, rounding down; a limit of 8388608 bytes reads
// "8 MiB".
std::string too_large_message() {
  return "the document is larger than " + std::to_string(kMaxJsonBytes >> 20) + " MiB";
}

std::string too_deep_message() {
  return "recursion limit exceeded: more than " + std::to_string(kMaxJsonDepth) + " nested arrays and objects";
}
}  // namespace detail

namespace {
// How an object that names a key twice is read.
enum class Repeats { Refuse, LastWins };

// The tree keeps repeated keys so that readers of downloaded documents can decide about them;
// the launcher's own values refuse them outright. Recursion is bounded by the parser's depth
// limit. Members are appended without a search of the object, and repeated keys are found
// through a hash of the keys, so an object with n keys costs O(n), not O(n^2).
Json to_value(const JsonNode& n, Repeats repeats) {
  switch (n.kind) {
    case JsonNode::Kind::Null:
      return Json(nullptr);
    case JsonNode::Kind::Bool:
      return Json(n.boolean);
    case JsonNode::Kind::Int:
      return Json(n.integer);
    case JsonNode::Kind::Uint:
      return Json(n.uinteger);
    case JsonNode::Kind::Float:
      // A float is rebuilt by parsing the number text the tree kept, rather than from a stored
      // double.
      return Json::parse(n.text);
    case JsonNode::Kind::String:
      return Json(n.text);
    case JsonNode::Kind::Array: {
      Json a = Json::array();
      auto& items = a.get_ref<Json::array_t&>();
      items.reserve(n.items.size());
      for (const auto& item : n.items) items.push_back(to_value(item, repeats));
      return a;
    }
    case JsonNode::Kind::Object: {
      Json o = Json::object();
      // ordered_map is a vector of pairs: appending to it directly skips its linear key search.
      auto& members = static_cast<Json::object_t::Container&>(o.get_ref<Json::object_t&>());
      members.reserve(n.members.size());
      std::unordered_map<std::string_view, std::size_t> index;
      // Objects with up to 8 members search the members appended so far; larger ones use a hash
      // index. The index holds string_views into the node's own keys, which outlive the map.
      constexpr std::size_t kLinearScan = 8;  // small objects: a scan is cheaper than a hash
      if (n.members.size() > kLinearScan) index.reserve(n.members.size());
      for (const auto& [key, value] : n.members) {
        std::optional<std::size_t> at;
        if (n.members.size() > kLinearScan) {
          // Records the position the member will take. If the key was seen before, `at` receives
          // that earlier position instead.
          auto [it, fresh] = index.try_emplace(key, members.size());
          if (!fresh) at = it->second;
        } else {
          for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i].first == key) at = i;
        }
        if (!at) {
          members.emplace_back(key, to_value(value, repeats));
        } else if (repeats == Repeats::Refuse) {
          throw JsonReadError("duplicate field `" + key + "`");
        } else {
          // LastWins overwrites the value in place and keeps the key's first position, so
          // {"a":1,"b":2,"a":3} reads as a=3 followed by b=2.
          members[*at].second = to_value(value, repeats);
        }
      }
      return o;
    }
  }
  return Json(nullptr);
}
}  // namespace

// Tree errors pass through as they are. A repeated key surfaces as JsonReadError and is returned
// as text.
std::expected<Json, std::string> parse_strict_value(std::string_view text) {
  auto tree = parse_document(text);
  if (!tree) return std::unexpected(tree.error());
  try {
    return to_value(*tree, Repeats::Refuse);
  } catch (const JsonReadError& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<Json, std::string> parse_lenient_value(std::string_view text) {
  // Through the same bounded tree as every other reader: nlohmann's own DOM parser has no
  // depth limit, and its ordered objects search every key on insertion.
  auto tree = parse_document(text);
  if (!tree) return std::unexpected(tree.error());
  return to_value(*tree, Repeats::LastWins);
}

std::optional<Json> parse_lenient(std::string_view text) {
  auto v = parse_lenient_value(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// The string case dumps with replacement, so invalid UTF-8 becomes U+FFFD instead of throwing. The
// text keeps its JSON quotes, for example string "abc".
std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

void throw_invalid_type(const Json& v, std::string_view expected) {
  throw JsonReadError("invalid type: " + describe_json(v) + ", expected " + std::string(expected));
}

std::string json_string(const Json& v) {
  if (!v.is_string()) throw_invalid_type(v, "a string");
  return v.get<std::string>();
}

bool json_bool(const Json& v) {
  if (!v.is_boolean()) throw_invalid_type(v, "a boolean");
  return v.get<bool>();
}

namespace {
// nlohmann stores non-negative parsed integers as unsigned and negative ones as signed, so both
// paths are range-checked. For example, -1 read as u32 gives "invalid value: integer `-1`,
// expected u32", and so does 4294967296. Floats, strings and other types go to throw_invalid_type.
template <class T>
T unsigned_value(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > std::numeric_limits<T>::max())
      throw JsonReadError("invalid value: integer `" + std::to_string(u) + "`, expected " + std::string(name));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= 0 && static_cast<std::uint64_t>(i) <= std::numeric_limits<T>::max()) return static_cast<T>(i);
    throw JsonReadError("invalid value: integer `" + std::to_string(i) + "`, expected " + std::string(name));
  }
  throw_invalid_type(v, name);
}
}  // namespace

std::uint32_t json_u32(const Json& v) { return unsigned_value<std::uint32_t>(v, "u32"); }
std::uint64_t json_u64(const Json& v) { return unsigned_value<std::uint64_t>(v, "u64"); }
// Bounded exactly like u64; only the name in error messages differs.
std::uint64_t json_usize(const Json& v) { return unsigned_value<std::uint64_t>(v, "usize"); }

// is_number_integer is also true for unsigned values, so the first test picks out signed values
// only. An unsigned value above INT64_MAX, such as 9223372036854775808, is refused.
std::int64_t json_i64(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw JsonReadError("invalid value: integer `" + std::to_string(u) + "`, expected i64");
    return static_cast<std::int64_t>(u);
  }
  throw_invalid_type(v, "i64");
}

// Integers are accepted too and converted to double.
double json_f64(const Json& v) {
  if (!v.is_number()) throw_invalid_type(v, "f64");
  return v.get<double>();
}

std::optional<std::string> json_opt_string(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return json_string(v);
}

// Keeps a reference to v, so v must outlive the reader. A non-object throws, and `what` is used as
// the expected-type text.
ObjectReader::ObjectReader(const Json& v, std::string_view what) : obj_(v) {
  if (!v.is_object()) throw_invalid_type(v, what);
}

const Json* ObjectReader::find(std::string_view key) const {
  auto it = obj_.find(key);
  return it == obj_.end() ? nullptr : &*it;
}

const Json& ObjectReader::required(std::string_view key) const {
  const Json* v = find(key);
  if (!v) throw JsonReadError("missing field `" + std::string(key) + "`");
  return *v;
}

std::optional<std::string> ObjectReader::opt_str(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return json_string(*v);
}

std::optional<std::uint32_t> ObjectReader::opt_u32(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return json_u32(*v);
}

std::optional<std::uint64_t> ObjectReader::opt_u64(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return json_u64(*v);
}

std::optional<bool> ObjectReader::opt_bool(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return json_bool(*v);
}

// Only an absent key gives the default. A present null fails in json_string, unlike opt_str;
// bool_or behaves the same way.
std::string ObjectReader::str_or(std::string_view key, std::string def) const {
  const Json* v = find(key);
  return v ? json_string(*v) : std::move(def);
}

bool ObjectReader::bool_or(std::string_view key, bool def) const {
  const Json* v = find(key);
  return v ? json_bool(*v) : def;
}

// A non-object, null included, is first replaced by an empty object and its old content is lost.
// Appending skips the key search, so a repeated key adds a second member.
void append_member(Json& object, std::string key, Json value) {
  if (!object.is_object()) object = Json::object();
  auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  members.emplace_back(std::move(key), std::move(value));
}

// Invalid UTF-8 is replaced rather than thrown, whereas to_pretty uses strict mode and turns the
// library exception into a Json AppError.
std::string to_compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

Result<std::string> to_pretty(const Json& v) {
  try {
    return v.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return fail(AppError::json(detail::clean_parse_message(e.what())));
  }
}

// Each byte that does not start a valid sequence becomes one U+FFFD and the scan moves on by one
// byte. For example, "a\xC3" gives "a" followed by U+FFFD. Bytes 0x80 to 0xC1 and 0xF5 to 0xFF
// never start a sequence.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const auto n = s.size();
  auto cont = [&](std::size_t k) { return k < n && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    if (c < 0x80)
      len = 1;
    else if (c >= 0xC2 && c <= 0xDF)
      len = cont(i + 1) ? 2 : 0;
    else if (c >= 0xE0 && c <= 0xEF) {
      unsigned char c1 = i + 1 < n ? static_cast<unsigned char>(s[i + 1]) : 0;
      // Refuses the overlong forms E0 followed by a byte below A0, and ED followed by A0 or above,
      // which would encode surrogates.
      bool ok = cont(i + 1) && cont(i + 2) && !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
      len = ok ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4) {
      unsigned char c1 = i + 1 < n ? static_cast<unsigned char>(s[i + 1]) : 0;
      // Refuses the overlong form F0 followed by a byte below 90, and F4 followed by 90 or above,
      // which lies beyond U+10FFFF.
      bool ok = cont(i + 1) && cont(i + 2) && cont(i + 3) && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
      len = ok ? 4 : 0;
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Passes the path's native bytes through lossy_utf8, so the result is valid UTF-8 for display.
std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

}  // namespace qv
