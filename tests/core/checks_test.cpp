#include <gtest/gtest.h>

#include <string>

#include "core/checks.hpp"
#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/sorted_json.hpp"
#include "core/text.hpp"

using namespace qv;

TEST(SafeName, AcceptsPlainVersions) {
  for (const char* v : {"1.21.4", "1.21.4-pre1", "0.16.9+1.21.4", "v_1", ".", ".x", "x."})
    EXPECT_TRUE(check_safe_name("Minecraft version", v)) << v;
  EXPECT_TRUE(check_safe_name("Minecraft version", std::string(64, 'a')));
}

TEST(SafeName, RefusesWithLabelAndValue) {
  struct Case {
    std::string value;
  };
  for (const std::string& v :
       {std::string(), std::string(65, 'a'), std::string("1..2"), std::string("../x"), std::string("1.21 "),
        std::string("1.2\xC3\xA9"), std::string("a/b"), std::string("a\\b"), std::string("a:b")}) {
    auto r = check_safe_name("Minecraft version", v);
    ASSERT_FALSE(r) << v;
    EXPECT_EQ(r.error().display(), "Invalid Minecraft version: \"" + v + "\"");
    EXPECT_EQ(r.error().kind, ErrorKind::Msg);
  }
}

TEST(SafeJoin, JoinsPlainComponents) {
  std::filesystem::path base = "/data/base";
  EXPECT_EQ(*safe_join(base, ""), base);
  EXPECT_EQ(*safe_join(base, "a/./b"), base / "a" / "b");
  EXPECT_EQ(*safe_join(base, "a//b\\c"), base / "a" / "b" / "c");
  EXPECT_EQ(*safe_join(base, "bin/java"), base / "bin" / "java");
}

TEST(SafeJoin, RefusesEscapes) {
  for (const char* rel :
       {"./a", "/etc/passwd", "\\a", "\\\\server\\share", "C:\\x", "c:x", "a/../b", "..", "a\\..\\..\\b"}) {
    auto r = safe_join("/base", rel);
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(r.error().display(), std::string("Refusing unsafe path \"") + rel + "\"");
  }
}

TEST(ServerAddress, ParsesAndFormatsCanonically) {
  struct Case {
    const char* in;
    const char* host;
    int port;
    const char* formatted;
  };
  for (const Case& c : {Case{"  Play.Example.NET  ", "play.example.net", 25565, "play.example.net"},
                        Case{"play.example.net:25570", "play.example.net", 25570, "play.example.net:25570"},
                        Case{"play.example.net:025565", "play.example.net", 25565, "play.example.net"},
                        Case{"play.example.net:+25565", "play.example.net", 25565, "play.example.net"},
                        Case{"host.:1", "host.", 1, "host.:1"}, Case{"a..b", "a..b", 25565, "a..b"}}) {
    auto a = parse_server_address(c.in);
    ASSERT_TRUE(a) << c.in;
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    EXPECT_EQ(format_server_address(*a), c.formatted);
  }
  EXPECT_TRUE(parse_server_address(std::string(253, 'a')));
  EXPECT_FALSE(parse_server_address(std::string(254, 'a')));
}

TEST(ServerAddress, RefusesMalformed) {
  for (const char* in : {"host:", "host:0", "host:65536", "host:-1", "host:+", "host: 25565", ":25565", "-host",
                         ".host", "ho st", "h\xC3\xA9st", "[::1]:25565", "a:b:c", "", "   "})
    EXPECT_FALSE(parse_server_address(in)) << in;
}

TEST(AppErrorDisplay, PrefixesEachVariant) {
  EXPECT_EQ(AppError::msg("Profile not found.").display(), "Profile not found.");
  EXPECT_EQ(AppError::http("x").display(), "Network error: x");
  EXPECT_EQ(AppError::io("x").display(), "File error: x");
  EXPECT_EQ(AppError::json("x").display(), "Invalid data: x");
  EXPECT_EQ(AppError::zip("x").display(), "Archive error: x");
  EXPECT_EQ(AppError::keyring("x").display(), "Credential store: x");
}

TEST(PlainComponent, OnlySingleNames) {
  EXPECT_TRUE(is_plain_component("3c08657a69b54ecd896e568828d7300d"));
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/abs", "c:"}) EXPECT_FALSE(is_plain_component(bad)) << bad;
}

TEST(Base64Url, Rfc4648VectorsWithoutPadding) {
  struct Case {
    std::string bytes;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "-_-_"},  // "+/+/" in the standard alphabet
      {std::string("\0\0", 2), "AAA"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base64url_nopad(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()), c.expected)
        << c.expected;
}

TEST(AsciiLower, OnlyAsciiLettersChange) {
  EXPECT_EQ(ascii_lower("Content-TYPE: X"), "content-type: x");
  EXPECT_EQ(ascii_lower("\xC3\x89t\xC3\xA9 @[`{"), "\xC3\x89t\xC3\xA9 @[`{");  // UTF-8 and the neighbours of A-Z, a-z
  EXPECT_EQ(ascii_lower('Q'), 'q');
  EXPECT_EQ(ascii_lower('\xC9'), '\xC9');
}

TEST(SortedJson, KeysInByteOrderAtEveryLevel) {
  Json v = Json::object();
  v["b"] = 1;
  v["a"] = Json{{"z", true}, {"Z", nullptr}, {"\xC3\xA9", 2}, {"y", Json::array({Json{{"d", 1}, {"c", 2}}})}};
  EXPECT_EQ(to_sorted_compact(v), "{\"a\":{\"Z\":null,\"y\":[{\"c\":2,\"d\":1}],\"z\":true,\"\xC3\xA9\":2},\"b\":1}");
  // Text that is not UTF-8 is replaced, not refused.
  EXPECT_EQ(to_sorted_compact(Json{{"k", std::string("a\xFF")}}), "{\"k\":\"a\xEF\xBF\xBD\"}");
}
