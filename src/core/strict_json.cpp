#include "core/strict_json.hpp"

#include <limits>
#include <stdexcept>
#include <unordered_set>

namespace qv {

namespace {

// Builds a JsonNode tree. Every open container's parent vectors stay unchanged while it is
// open, so the pointers on the stack stay valid.
class TreeSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonNode root;
  std::string error;

  bool null() override { return put(JsonNode{}); }
  bool boolean(bool v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Bool;
    n.boolean = v;
    return put(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    JsonNode n;
    if (v >= 0) {
      n.kind = JsonNode::Kind::Uint;
      n.uinteger = static_cast<std::uint64_t>(v);
    } else {
      n.kind = JsonNode::Kind::Int;
      n.integer = v;
    }
    return put(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Uint;
    n.uinteger = v;
    return put(std::move(n));
  }
  bool number_float(number_float_t, const string_t& s) override {
    JsonNode n;
    n.kind = JsonNode::Kind::Float;
    n.text = s;
    return put(std::move(n));
  }
  bool string(string_t& v) override {
    JsonNode n;
    n.kind = JsonNode::Kind::String;
    n.text = std::move(v);
    return put(std::move(n));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (!enter()) return false;
    JsonNode n;
    n.kind = JsonNode::Kind::Object;
    stack_.push_back(place(std::move(n)));
    return true;
  }
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!enter()) return false;
    JsonNode n;
    n.kind = JsonNode::Kind::Array;
    stack_.push_back(place(std::move(n)));
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  std::vector<JsonNode*> stack_;
  std::string pending_key_;

  // The stack of open containers is the nesting depth; one more than the limit ends the parse.
  bool enter() {
    if (stack_.size() < kMaxJsonDepth) return true;
    error = detail::too_deep_message();
    return false;
  }

  JsonNode* place(JsonNode n) {
    if (stack_.empty()) {
      root = std::move(n);
      return &root;
    }
    JsonNode* parent = stack_.back();
    if (parent->kind == JsonNode::Kind::Array) {
      parent->items.push_back(std::move(n));
      return &parent->items.back();
    }
    parent->members.emplace_back(std::move(pending_key_), std::move(n));
    pending_key_.clear();
    return &parent->members.back().second;
  }
  bool put(JsonNode n) {
    place(std::move(n));
    return true;
  }
};

}  // namespace

std::expected<JsonNode, std::string> parse_document(std::string_view bytes) {
  if (bytes.size() > kMaxJsonBytes) return std::unexpected(detail::too_large_message());
  // nlohmann's reader takes a NUL byte for the end of the input, which would let anything
  // after it through; JSON text never holds one (inside a string it must be escaped).
  if (auto nul = bytes.find('\0'); nul != std::string_view::npos)
    return std::unexpected("invalid character U+0000 at byte " + std::to_string(nul + 1));
  TreeSax sax;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(bytes, &sax, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(detail::clean_parse_message(e.what()));
  }
  if (!ok) return std::unexpected(detail::clean_parse_message(sax.error.empty() ? "invalid JSON" : sax.error));
  return std::move(sax.root);
}

namespace strict {

std::string describe(const JsonNode& v) {
  switch (v.kind) {
    case JsonNode::Kind::Null:
      return "null";
    case JsonNode::Kind::Bool:
      return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
    case JsonNode::Kind::Int:
      return "integer `" + std::to_string(v.integer) + "`";
    case JsonNode::Kind::Uint:
      return "integer `" + std::to_string(v.uinteger) + "`";
    case JsonNode::Kind::Float:
      return "floating point `" + v.text + "`";
    case JsonNode::Kind::String:
      return "string " + Json(v.text).dump();
    case JsonNode::Kind::Array:
      return "sequence";
    case JsonNode::Kind::Object:
      return "map";
  }
  return "value";
}

void invalid_type(const JsonNode& v, std::string_view expected) {
  throw JsonReadError("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

std::string string(const JsonNode& v) {
  if (v.kind != JsonNode::Kind::String) invalid_type(v, "a string");
  return v.text;
}

bool boolean(const JsonNode& v) {
  if (v.kind != JsonNode::Kind::Bool) invalid_type(v, "a boolean");
  return v.boolean;
}

std::uint64_t u64(const JsonNode& v) {
  if (v.kind == JsonNode::Kind::Uint) return v.uinteger;
  if (v.kind == JsonNode::Kind::Int)
    throw JsonReadError("invalid value: integer `" + std::to_string(v.integer) + "`, expected u64");
  invalid_type(v, "u64");
}

std::uint32_t u32(const JsonNode& v) {
  if (v.kind == JsonNode::Kind::Uint) {
    if (v.uinteger > std::numeric_limits<std::uint32_t>::max())
      throw JsonReadError("invalid value: integer `" + std::to_string(v.uinteger) + "`, expected u32");
    return static_cast<std::uint32_t>(v.uinteger);
  }
  if (v.kind == JsonNode::Kind::Int)
    throw JsonReadError("invalid value: integer `" + std::to_string(v.integer) + "`, expected u32");
  invalid_type(v, "u32");
}

std::optional<std::string> first_repeated_key(const JsonNode& v) {
  if (v.kind == JsonNode::Kind::Array) {
    for (const auto& item : v.items)
      if (auto found = first_repeated_key(item)) return found;
  } else if (v.kind == JsonNode::Kind::Object) {
    // A key is looked at before the value it names, as a reader walking the text would.
    std::unordered_set<std::string_view> seen;
    seen.reserve(v.members.size());
    for (const auto& [key, value] : v.members) {
      if (!seen.insert(key).second) return key;
      if (auto found = first_repeated_key(value)) return found;
    }
  }
  return std::nullopt;
}

void record(const JsonNode& v, std::string_view what, std::initializer_list<Field> fields) {
  if (v.kind != JsonNode::Kind::Object) invalid_type(v, what);
  constexpr std::size_t kMaxFields = 16;
  if (fields.size() > kMaxFields) throw std::logic_error("record with too many fields");
  bool seen[kMaxFields] = {};
  for (const auto& [key, value] : v.members) {
    std::size_t i = 0;
    for (const auto& f : fields) {
      if (f.key == key) break;
      ++i;
    }
    if (i == fields.size()) continue;  // not ours: skipped (it parsed, so it is well-formed)
    if (seen[i]) throw JsonReadError("duplicate field `" + key + "`");
    seen[i] = true;
    (fields.begin() + i)->read(value);
  }
  std::size_t i = 0;
  for (const auto& f : fields) {
    if (!seen[i] && f.presence == Field::Presence::Required)
      throw JsonReadError("missing field `" + std::string(f.key) + "`");
    ++i;
  }
}

}  // namespace strict
}  // namespace qv
