// The application context built from the compiled-in configuration.
#include <gtest/gtest.h>

#include <sodium.h>

#include "core/config.hpp"
#include "shell/context.hpp"

namespace {

std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\n", &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(len);
  return out;
}

TEST(Context, BuiltInConfigurationDescribesTheLauncher) {
  qv::AppContext ctx = qv::build_context(qv::EMBEDDED_ASSETS);
  const auto& c = ctx.config;
  EXPECT_EQ(c.product_name, "Quorvane Launcher");
  EXPECT_EQ(c.version, "1.1.8");
  EXPECT_EQ(c.identifier, qv::kIdentifier) << "the data folder's name must match the core's";
  EXPECT_EQ(c.package.version.major, 1u);
  EXPECT_EQ(c.package.version.minor, 1u);
  EXPECT_EQ(c.package.version.patch, 8u);
  EXPECT_EQ(c.package.package_name, "quorvane-launcher");
  EXPECT_EQ(c.package.description, "Quorvane Launcher");

  ASSERT_EQ(c.windows.size(), 1u);
  const qv::WindowConfig* w = ctx.window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->url, "index.html");
  EXPECT_EQ(w->title, "Quorvane Launcher");
  EXPECT_EQ(w->width, 1100);
  EXPECT_EQ(w->height, 680);
  EXPECT_EQ(w->min_width, 900);
  EXPECT_EQ(w->min_height, 560);
  EXPECT_TRUE(w->center);
  EXPECT_FALSE(w->visible);
  EXPECT_FALSE(w->decorations);
  EXPECT_TRUE(w->shadow);
  EXPECT_FALSE(w->zoom_hotkeys);
  EXPECT_FALSE(w->devtools);
  EXPECT_EQ(w->background_color, "#0B0B0E");

  EXPECT_EQ(c.csp,
            "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; connect-src 'none'");
  EXPECT_EQ(ctx.allow_list.size(), 96u);
  EXPECT_NE(ctx.api_script.find("\"shell\""), std::string::npos);
  EXPECT_FALSE(ctx.window_icon.empty());
  EXPECT_EQ(ctx.assets, &qv::EMBEDDED_ASSETS);
}

TEST(Context, UpdatePublicKeyIsAMinisignPublicKeyFile) {
  qv::AppContext ctx = qv::build_context(qv::EMBEDDED_ASSETS);
  const auto& u = ctx.config.updater;
  EXPECT_TRUE(u.endpoints.empty());
  EXPECT_EQ(u.install_mode, "passive");
  ASSERT_EQ(u.pubkey.size(), 152u);
  std::string file = unbase64(u.pubkey);
  ASSERT_TRUE(file.starts_with("untrusted comment: minisign public key ")) << file;
  auto nl = file.find('\n');
  ASSERT_NE(nl, std::string::npos);
  std::string key_line = file.substr(nl + 1);
  if (!key_line.empty() && key_line.back() == '\n') key_line.pop_back();
  std::string key = unbase64(key_line);
  ASSERT_EQ(key.size(), 42u) << "Ed, key id (8), Ed25519 public key (32)";
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(Context, MalformedConfigurationIsRefused) {
  EXPECT_THROW(qv::parse_app_config("{"), qv::ContextError);
  EXPECT_THROW(qv::parse_app_config("[]"), qv::ContextError);
  EXPECT_THROW(qv::parse_app_config(R"({"productName": "x"})"), qv::ContextError);
  EXPECT_THROW(qv::parse_app_config(R"({"productName": "x", "identifier": "a.b", "windows": [{"width": "wide"}]})"),
               qv::ContextError);
}

}  // namespace
