// The capability set: resolution of permissions into the allow-list, and the matching of
// calls against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "shell/capabilities.hpp"
#include "shell/context_data.hpp"

namespace {

using nlohmann::json;
using qv::Access;
using qv::CallOrigin;

// The allow-list that the executable carries, made from app/capabilities at build time.
TEST(AllowList, BuiltListHoldsExactlyTheGrantedCommands) {
  auto list = qv::generated::kAllowList;
  std::set<std::string> keys;
  for (const auto& e : list) {
    keys.insert(std::string(e.key));
    EXPECT_TRUE(e.local) << e.key;
    ASSERT_EQ(e.windows.size(), 1u) << e.key;
    EXPECT_EQ(e.windows[0], "main") << e.key;
  }
  EXPECT_EQ(keys.size(), 96u);
  EXPECT_EQ(list.size(), 96u) << "every key has exactly one entry";
  EXPECT_TRUE(std::ranges::is_sorted(list, {}, &qv::AllowListEntry::key));
  EXPECT_TRUE(qv::generated::kDenyList.empty());

  std::map<std::string, int> per_group;
  for (const auto& k : keys) per_group[k.substr(7, k.find('|') - 7)]++;
  EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 8},
                                                   {"event", 4},
                                                   {"image", 5},
                                                   {"menu", 22},
                                                   {"path", 8},
                                                   {"resources", 1},
                                                   {"tray", 12},
                                                   {"webview", 4},
                                                   {"window", 32}}));

  for (const char* used : {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|minimize",
                           "plugin:window|toggle_maximize", "plugin:window|close", "plugin:window|is_maximized",
                           "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"})
    EXPECT_TRUE(keys.contains(used)) << used;
  for (const char* refused :
       {"plugin:opener|open_url", "plugin:opener|open_path", "plugin:updater|check", "plugin:window|show",
        "plugin:window|hide", "plugin:window|set_size", "plugin:window|maximize", "plugin:window|set_decorations",
        "plugin:webview|create_webview", "plugin:app|app_hide", "plugin:app|exit"})
    EXPECT_FALSE(keys.contains(refused)) << refused;
}

TEST(AllowList, CallsAreMatchedByKeyWindowAndOrigin) {
  auto allowed = qv::generated::kAllowList;
  auto denied = qv::generated::kDenyList;
  struct Case {
    const char* key;
    const char* window;
    CallOrigin origin;
    Access expected;
  };
  const Case cases[] = {
      {"bootstrap", "main", CallOrigin::Local, Access::Dispatcher},
      {"no_such_command", "main", CallOrigin::Local, Access::Dispatcher},
      {"plugin:window|close", "main", CallOrigin::Local, Access::Allowed},
      {"plugin:event|listen", "main", CallOrigin::Local, Access::Allowed},
      {"plugin:window|close", "login", CallOrigin::Local, Access::Denied},
      {"plugin:window|close", "main", CallOrigin::Remote, Access::Denied},
      {"plugin:event|listen", "main", CallOrigin::Remote, Access::Denied},
      {"plugin:window|set_size", "main", CallOrigin::Local, Access::Denied},
      {"plugin:opener|open_url", "main", CallOrigin::Local, Access::Denied},
      {"plugin:window|close ", "main", CallOrigin::Local, Access::Denied},
      {"plugin:window|", "main", CallOrigin::Local, Access::Denied},
      {"plugin:", "main", CallOrigin::Local, Access::Denied},
      {"PLUGIN:window|close", "main", CallOrigin::Local, Access::Dispatcher},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv::check_access(allowed, denied, c.key, c.window, c.origin), c.expected) << c.key << " " << c.window;
}

TEST(AllowList, DenialWinsAndPatternsMatchLabels) {
  const std::string_view any[] = {"*"};
  const std::string_view main_only[] = {"main"};
  const qv::AllowListEntry allowed[] = {{"plugin:window|close", true, any}, {"plugin:window|hide", true, any}};
  const qv::AllowListEntry denied[] = {{"plugin:window|hide", true, main_only}};
  EXPECT_EQ(qv::check_access(allowed, denied, "plugin:window|close", "other", CallOrigin::Local), Access::Allowed);
  EXPECT_EQ(qv::check_access(allowed, denied, "plugin:window|hide", "main", CallOrigin::Local), Access::Denied);
  EXPECT_EQ(qv::check_access(allowed, denied, "plugin:window|hide", "other", CallOrigin::Local), Access::Allowed);

  struct Glob {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Glob globs[] = {{"main", "main", true},
                        {"main", "mainx", false},
                        {"main", "mai", false},
                        {"*", "", true},
                        {"*", "anything", true},
                        {"login-*", "login-1", true},
                        {"login-*", "login", false},
                        {"*-view", "a-b-view", true},
                        {"a*b*c", "aXbYbZc", true},
                        {"a*b*c", "aXbYcZ", false},
                        {"", "", true},
                        {"", "x", false}};
  for (const auto& g : globs)
    EXPECT_EQ(qv::label_matches(g.pattern, g.label), g.matches) << g.pattern << " " << g.label;
}

// A small catalogue that shows each rule of the expansion.
const json kCatalogue = json::parse(R"({
  "sets": {
    "core:default": ["core:window:default", "core:event:default"],
    "loop": ["loop"]
  },
  "groups": {
    "core:window": {"commands": ["is_maximized", "close", "set_size", "start_dragging"],
                    "default": ["allow-is-maximized", "core:event:allow-listen"]},
    "core:event": {"commands": ["listen", "unlisten"], "default": ["allow-listen", "allow-unlisten"]},
    "opener": {"commands": ["open_url"], "default": ["allow-open-url"]}
  }
})");

qv::ResolvedCapabilities resolve(const json& cap) {
  std::vector<json> caps{cap};
  return qv::resolve_capabilities(kCatalogue, caps);
}

std::vector<std::string> keys_of(const qv::AllowList& list) {
  std::vector<std::string> out;
  for (const auto& [k, v] : list) out.push_back(k);
  return out;
}

TEST(CapabilityResolution, ExpandsSetsDefaultsAndSinglePermissionsInKeyOrder) {
  auto r = resolve(json::parse(R"({"identifier": "main", "windows": ["main"],
      "permissions": ["core:default", "core:window:allow-start-dragging", "core:window:deny-set-size"]})"));
  EXPECT_EQ(keys_of(r.allowed),
            (std::vector<std::string>{"plugin:event|listen", "plugin:event|unlisten", "plugin:window|is_maximized",
                                      "plugin:window|start_dragging"}));
  EXPECT_EQ(keys_of(r.denied), (std::vector<std::string>{"plugin:window|set_size"}));
  // listen is granted twice (window default and event default) but has one entry.
  ASSERT_EQ(r.allowed["plugin:event|listen"].size(), 1u);
  EXPECT_EQ(r.allowed["plugin:event|listen"][0].windows, (std::vector<std::string>{"main"}));
  EXPECT_TRUE(r.allowed["plugin:event|listen"][0].local);
}

TEST(CapabilityResolution, RefusesWhatTheCatalogueDoesNotKnow) {
  const char* bad[] = {
      R"({"windows": ["main"], "permissions": ["core:window:allow-teleport"]})",
      R"({"windows": ["main"], "permissions": ["core:nothing:default"]})",
      R"({"windows": ["main"], "permissions": ["core:window:grant-close"]})",
      R"({"windows": ["main"], "permissions": ["nocolon"]})",
      R"({"windows": ["main"], "permissions": ["loop"]})",
      R"({"windows": [], "permissions": ["core:default"]})",
      R"({"permissions": ["core:default"]})",
      R"({"windows": ["main"], "local": false, "permissions": ["core:default"]})",
      R"({"windows": ["main"], "permissions": "core:default"})",
  };
  for (const char* text : bad) EXPECT_THROW(resolve(json::parse(text)), qv::CapabilityError) << text;
}

TEST(CapabilityResolution, CommandKeysDropTheCorePrefix) {
  EXPECT_EQ(qv::command_key("core:window", "close"), "plugin:window|close");
  EXPECT_EQ(qv::command_key("opener", "open_url"), "plugin:opener|open_url");
  EXPECT_EQ(qv::not_allowed_text("plugin:window|show"), "Command plugin:window|show not allowed");
}

}  // namespace
