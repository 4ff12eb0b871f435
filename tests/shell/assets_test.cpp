// The embedded page files: brotli streams, content types, the policy on HTML answers, and
// the table built from ui/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "shell/assets.hpp"

namespace {

namespace fs = std::filesystem;

// The window size a brotli stream declares in its first bits (RFC 7932, 9.1).
int window_bits(const std::vector<std::uint8_t>& s) {
  if (s.empty()) return -1;
  if ((s[0] & 1) == 0) return 16;
  int n = (s[0] >> 1) & 7;
  if (n != 0) return 17 + n;
  int m = (s[0] >> 4) & 7;
  return m == 1 ? -1 : (m == 0 ? 17 : 8 + m);
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Brotli, RoundTripsAnyBytesWithA22BitWindow) {
  std::mt19937 rng(7);
  std::string random(300000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "body { color: #" + std::to_string(i % 977) + "; }\n";
  const std::string inputs[] = {"", "a", std::string("\0\1\2\0", 4), text, random};
  for (const auto& in : inputs) {
    auto packed = qv::brotli_compress(in);
    ASSERT_FALSE(packed.empty());
    EXPECT_EQ(window_bits(packed), 22) << in.size();
    auto back = qv::brotli_decompress(packed);
    ASSERT_TRUE(back.has_value()) << in.size();
    EXPECT_EQ(*back, in);
  }
  EXPECT_LT(qv::brotli_compress(text).size(), text.size() / 10);
}

TEST(Brotli, DamagedOrIncompleteStreamsGiveNothing) {
  std::string text(50000, 'x');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  auto packed = qv::brotli_compress(text);
  auto truncated = packed;
  truncated.resize(packed.size() / 2);
  EXPECT_FALSE(qv::brotli_decompress(truncated));
  auto trailing = packed;
  trailing.push_back(0);
  EXPECT_FALSE(qv::brotli_decompress(trailing));
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  EXPECT_FALSE(qv::brotli_decompress(garbage));
}

TEST(Assets, ContentTypeFollowsTheExtension) {
  struct Case {
    const char* key;
    const char* type;
  };
  const Case cases[] = {{"/index.html", "text/html"},
                        {"/app.js", "text/javascript"},
                        {"/style.css", "text/css"},
                        {"/logo-3d.png", "image/png"},
                        {"/logo-3d.gif", "image/gif"},
                        {"/capes/cape_royal.png", "image/png"},
                        {"/LOGO.PNG", "image/png"},
                        {"/noext", "application/octet-stream"},
                        {"/dir.v2/file", "application/octet-stream"},
                        {"/a.svg", "image/svg+xml"}};
  for (const auto& c : cases) EXPECT_EQ(qv::content_type_for(c.key), c.type) << c.key;
}

TEST(Assets, HtmlPolicyAddsHashSourcesToScripts) {
  const std::string base = "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'";
  EXPECT_EQ(qv::html_policy(base, {}, {}), base);
  const std::string_view global[] = {"'sha256-AAA='"};
  const std::string_view own[] = {"'sha256-BBB='"};
  EXPECT_EQ(qv::html_policy(base, global, own), base + "; script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
  EXPECT_EQ(qv::html_policy("default-src 'self'; script-src 'self' https:", {}, own),
            "default-src 'self'; script-src 'self' https: 'sha256-BBB='");
  EXPECT_EQ(qv::html_policy("img-src *", {}, own), "img-src *; script-src 'self' 'sha256-BBB='");
}

TEST(Assets, InlineScriptsAreHashedExternalOnesAreNot) {
  EXPECT_EQ(qv::inline_script_hashes("<p><script>alert(1)</script>"),
            (std::vector<std::string>{"'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='"}));
  EXPECT_EQ(qv::inline_script_hashes("<SCRIPT type=\"text/javascript\"></SCRIPT>"),
            (std::vector<std::string>{"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"}));
  EXPECT_TRUE(qv::inline_script_hashes("<script src=\"app.js\"></script><p>no scripts</p>").empty());
}

// A table like the generated one, with a damaged entry.
struct Fixture {
  std::vector<std::uint8_t> html = qv::brotli_compress("<!doctype html><title>t</title><script>alert(1)</script>");
  std::vector<std::uint8_t> css = qv::brotli_compress("body{}");
  std::vector<std::uint8_t> broken{1, 2, 3};
  std::string_view html_hashes[1] = {"'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='"};
  std::vector<qv::EmbeddedAsset> entries{
      {"/broken.png", broken, {}}, {"/index.html", html, html_hashes}, {"/style.css", css, {}}};
  qv::AssetTable table{entries, {}};
};

TEST(Assets, RequestsAreAnsweredFromTheTableWithThePolicyOnHtmlOnly) {
  Fixture f;
  const std::string base = "default-src 'self'";
  auto html = qv::answer_asset_request(f.table, "/index.html", base);
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.content_type, "text/html");
  EXPECT_EQ(html.body, "<!doctype html><title>t</title><script>alert(1)</script>");
  ASSERT_TRUE(html.policy.has_value());
  EXPECT_EQ(*html.policy,
            "default-src 'self'; script-src 'self' 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");

  auto css = qv::answer_asset_request(f.table, "/style.css", base);
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.content_type, "text/css");
  EXPECT_EQ(css.body, "body{}");
  EXPECT_FALSE(css.policy.has_value());

  for (const char* missing : {"/", "", "/index.htm", "index.html", "/INDEX.HTML", "/../index.html", "/broken.png"}) {
    auto r = qv::answer_asset_request(f.table, missing, base);
    EXPECT_EQ(r.status, 404) << missing;
    EXPECT_FALSE(r.policy.has_value()) << missing;
  }
}

// The table built into this program holds exactly the files of ui/, byte for byte.
TEST(Assets, BuiltTableIsThePageFolder) {
  const fs::path ui = QV_UI_DIR;
  std::vector<std::string> expected;
  if (fs::is_directory(ui)) {
    for (auto it = fs::recursive_directory_iterator(ui); it != fs::recursive_directory_iterator(); ++it) {
      std::string name = it->path().filename().string();
      if (name[0] == '.') {
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file()) expected.push_back("/" + fs::relative(it->path(), ui).generic_string());
    }
  }
  std::ranges::sort(expected);
  std::vector<std::string> keys;
  for (const auto& e : qv::EMBEDDED_ASSETS.entries()) keys.emplace_back(e.key);
  EXPECT_EQ(keys, expected);
  for (const auto& e : qv::EMBEDDED_ASSETS.entries()) {
    auto bytes = qv::EMBEDDED_ASSETS.get(e.key);
    ASSERT_TRUE(bytes.has_value()) << e.key;
    EXPECT_EQ(*bytes, read_bytes(ui / std::string(e.key).substr(1))) << e.key;
    EXPECT_EQ(window_bits(std::vector<std::uint8_t>(e.data.begin(), e.data.end())), 22) << e.key;
  }
}

}  // namespace
