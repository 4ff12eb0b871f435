#include <gtest/gtest.h>

#include "core/checks.hpp"
#include "core/error.hpp"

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
