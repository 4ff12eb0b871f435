// Hostile input for the shared JSON readers: deep nesting, many keys, broken encodings.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/strict_json.hpp"

using namespace qv;

namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

// Objects nested `depth` levels deep: {"a":{"a":...{}}}.
std::string nested_objects(std::size_t depth) {
  std::string s;
  for (std::size_t i = 1; i < depth; ++i) s += "{\"a\":";
  s += "{}";
  s += std::string(depth - 1, '}');
  return s;
}

// Every shared reader of JSON text, with its failure text (empty on success).
struct Reader {
  const char* name;
  std::function<std::string(const std::string&)> read;
};

const std::vector<Reader>& readers() {
  static const std::vector<Reader> all = {
      {"parse_strict_value",
       [](const std::string& t) {
         auto r = parse_strict_value(t);
         return r ? std::string() : r.error();
       }},
      {"parse_lenient_value",
       [](const std::string& t) {
         auto r = parse_lenient_value(t);
         return r ? std::string() : r.error();
       }},
      {"parse_document",
       [](const std::string& t) {
         auto r = parse_document(t);
         return r ? std::string() : r.error();
       }},
  };
  return all;
}

}  // namespace

TEST(HostileJson, NestingIsBoundedInEveryReader) {
  struct Case {
    const char* why;
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"arrays at the limit", nested(kMaxJsonDepth), true},
      {"objects at the limit", nested_objects(kMaxJsonDepth), true},
      {"arrays one past the limit", nested(kMaxJsonDepth + 1), false},
      {"objects one past the limit", nested_objects(kMaxJsonDepth + 1), false},
      {"mixed, one past", std::string(kMaxJsonDepth, '[') + "{}" + std::string(kMaxJsonDepth, ']'), false},
      {"30,000 levels", nested(30000), false},
      {"1,000,000 levels, never closed", std::string(1000000, '['), false},
      {"deep inside a member", "{\"k\": " + nested(100000) + "}", false},
  };
  for (const auto& reader : readers()) {
    for (const auto& c : cases) {
      std::string error = reader.read(c.text);
      if (c.ok) {
        EXPECT_EQ(error, "") << reader.name << ": " << c.why;
      } else {
        EXPECT_EQ(error, detail::too_deep_message()) << reader.name << ": " << c.why;
      }
    }
  }
}

TEST(HostileJson, DeepValuesAtTheLimitSurviveCopyWriteAndDestruction) {
  auto v = parse_strict_value(nested_objects(kMaxJsonDepth));
  ASSERT_TRUE(v);
  Json copy = *v;
  EXPECT_EQ(to_compact(copy), nested_objects(kMaxJsonDepth));
  EXPECT_TRUE(to_pretty(copy));
}

TEST(HostileJson, ManyKeysKeepTheirOrderAndRepeatRules) {
  constexpr std::size_t kKeys = 200000;
  std::string body;
  for (std::size_t i = 0; i < kKeys; ++i) {
    if (i) body += ',';
    // Descending names: an order that a sorted map would not keep.
    body += "\"k" + std::to_string(kKeys - i) + "\":" + std::to_string(i);
  }
  const std::string plain = "{" + body + "}";
  auto strict = parse_strict_value(plain);
  ASSERT_TRUE(strict) << strict.error();
  ASSERT_EQ(strict->size(), kKeys);
  EXPECT_EQ(strict->begin().key(), "k200000");
  EXPECT_EQ(std::prev(strict->end()).key(), "k1");
  EXPECT_EQ((*strict)["k1"], kKeys - 1);

  // The last key repeats the first one: the strict reader refuses it, the lenient one keeps
  // the first place and the last value, as nlohmann's own parser does.
  const std::string repeated = "{" + body + ",\"k200000\":\"last\"}";
  auto refused = parse_strict_value(repeated);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "duplicate field `k200000`");
  auto lenient = parse_lenient_value(repeated);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->size(), kKeys);
  EXPECT_EQ(lenient->begin().key(), "k200000");
  EXPECT_EQ(lenient->begin().value(), "last");
}

TEST(HostileJson, SmallObjectsFollowTheSameRepeatRules) {
  struct Case {
    const char* text;
    const char* strict_error;  // empty: accepted
    const char* lenient;       // the lenient reader's value, compact
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":2})", "", R"({"a":1,"b":2})"},
      {R"({"a":1,"b":2,"a":3})", "duplicate field `a`", R"({"a":3,"b":2})"},
      {R"({"x":{"a":1,"a":2}})", "duplicate field `a`", R"({"x":{"a":2}})"},
      {R"([{"a":1},{"a":2}])", "", R"([{"a":1},{"a":2}])"},
  };
  for (const auto& c : cases) {
    auto strict = parse_strict_value(c.text);
    EXPECT_EQ(strict ? std::string() : strict.error(), c.strict_error) << c.text;
    auto lenient = parse_lenient_value(c.text);
    ASSERT_TRUE(lenient) << c.text;
    EXPECT_EQ(to_compact(*lenient), c.lenient) << c.text;
  }
}

TEST(HostileJson, BrokenEncodingsAreParseFailuresInEveryReader) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"invalid UTF-8 byte", "{\"a\":\"\xff\"}"},
      {"overlong encoding", "{\"a\":\"\xc0\xaf\"}"},
      {"encoded surrogate", "{\"a\":\"\xed\xa0\x80\"}"},
      {"lone surrogate escape", R"({"a":"\ud800"})"},
      {"NUL inside", std::string("{\"a\":1}\0", 8)},
      {"byte order mark then garbage", "\xef\xbb\xbf{\"a\":1}x"},
      {"control character in a string", "{\"a\":\"\x01\"}"},
      {"empty", ""},
  };
  for (const auto& reader : readers())
    for (const auto& [why, text] : cases) EXPECT_NE(reader.read(text), "") << reader.name << ": " << why;
}
