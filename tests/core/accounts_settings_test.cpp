#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/store.hpp"
#include "launch/presence.hpp"
#include "support/test_app.hpp"

using namespace qv;
using qvtest::TestApp;
namespace fs = std::filesystem;

namespace {
void write_accounts(TestApp& t, const Json& store) { std::ofstream(t.data_dir() / "accounts.json") << store.dump(2); }
Json three_accounts(const char* active) {
  Json list = Json::array();
  for (const char* u : {"A", "B", "C"}) list.push_back({{"uuid", u}, {"name", std::string("name-") + u}});
  return {{"accounts", list}, {"active", active}};
}
std::vector<std::string> uuids(const Json& view) {
  std::vector<std::string> out;
  for (const auto& a : view["accounts"]) out.push_back(a["uuid"]);
  return out;
}
}  // namespace

TEST(AccountCommands, RemoveMovesActiveToFirstLeft) {
  struct Case {
    const char* active;
    const char* remove;
    std::vector<std::string> left;
    Json active_after;
  };
  for (const auto& c :
       {Case{"A", "A", {"B", "C"}, "B"}, Case{"C", "A", {"B", "C"}, "C"}, Case{"B", "nobody", {"A", "B", "C"}, "B"}}) {
    TestApp t;
    fs::create_directories(t.data_dir());
    write_accounts(t, three_accounts(c.active));
    ASSERT_TRUE(t.setup());
    t.auth()->tokens.lock()->emplace(c.remove, CachedToken{"tok", {}});
    auto view = t.call("account_remove", {{"uuid", c.remove}});
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(uuids(*view), c.left);
    EXPECT_EQ((*view)["activeAccount"], c.active_after);
    EXPECT_FALSE(t.auth()->tokens.lock()->contains(c.remove));
    Json file = Json::parse(*read_file_bytes(t.data_dir() / "accounts.json"));
    EXPECT_EQ(file["active"], c.active_after);
    EXPECT_TRUE(file["accounts"][0]["xuid"].is_null());
  }
}

TEST(AccountCommands, RemovingLastLeavesNoActive) {
  TestApp t;
  fs::create_directories(t.data_dir());
  write_accounts(t, {{"accounts", Json::array({{{"uuid", "A"}, {"name", "a"}, {"xuid", "x1"}}})}, {"active", "A"}});
  ASSERT_TRUE(t.setup());
  auto view = t.call("account_remove", {{"uuid", "A"}});
  ASSERT_TRUE(view);
  EXPECT_EQ(*view, (Json{{"accounts", Json::array()}, {"activeAccount", nullptr}}));
}

TEST(AccountCommands, SelectReadsTheFileFirst) {
  TestApp t;
  ASSERT_TRUE(t.setup());
  EXPECT_FALSE(fs::exists(t.data_dir() / "accounts.json"));
  EXPECT_EQ(t.call("account_select", {{"uuid", "A"}}).error(), "Account not found.");
  EXPECT_FALSE(fs::exists(t.data_dir() / "accounts.json"));
  // Another launcher process (the start-up sign-in) adds accounts while this one runs.
  write_accounts(t, three_accounts("A"));
  auto view = t.call("account_select", {{"uuid", "C"}});
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["activeAccount"], "C");
  EXPECT_EQ(Json::parse(*read_file_bytes(t.data_dir() / "accounts.json"))["active"], "C");
}

TEST(AccountCommands, DamagedFileOnReloadKeepsMemoryAndIsMovedAside) {
  TestApp t;
  fs::create_directories(t.data_dir());
  write_accounts(t, three_accounts("B"));
  ASSERT_TRUE(t.setup());
  std::ofstream(t.data_dir() / "accounts.json") << R"({"accounts":[{"uuid":"Z"}]})";  // no name
  auto snap = t.call("bootstrap");
  ASSERT_TRUE(snap);
  EXPECT_EQ((*snap)["accounts"].size(), 3u);
  EXPECT_EQ((*snap)["activeAccount"], "B");
  bool moved = false;
  for (const auto& e : fs::directory_iterator(t.data_dir()))
    moved |= e.path().filename().string().starts_with("accounts.json.corrupt-");
  EXPECT_TRUE(moved);
  fs::remove(t.data_dir() / "accounts.json");
  EXPECT_EQ((*t.call("bootstrap"))["accounts"].size(), 3u);  // a missing file changes nothing either
}

TEST(AccountCommands, UnreadableFileIsMovedAsideNotReplaced) {
  TestApp t;
  ASSERT_TRUE(t.setup());
  // Something at the path that cannot be read but that a save's rename would replace: a
  // pipe (as root, no permission bits keep a regular file from being read).
  ASSERT_EQ(::mkfifo((t.data_dir() / "accounts.json").c_str(), 0600), 0);
  auto view = t.call("account_remove", {{"uuid", "unknown"}});
  ASSERT_TRUE(view) << view.error();
  std::vector<fs::path> moved;
  for (const auto& e : fs::directory_iterator(t.data_dir()))
    if (e.path().filename().string().starts_with("accounts.json.corrupt-")) moved.push_back(e.path());
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_TRUE(fs::is_fifo(moved[0]));
  EXPECT_TRUE(fs::is_regular_file(t.data_dir() / "accounts.json"));
}

TEST(SaveSettings, NormalisesWritesAndRefreshesPresence) {
  TestApp t;
  ASSERT_TRUE(t.setup());
  std::vector<PresenceState> seen;
  t.presence()->observer = [&](const PresenceState& s) { seen.push_back(s); };
  Json input = {{"accent", "Blue"},
                {"holidayTheme", "ON"},
                {"joinServer", " Play.Example.NET:25565 "},
                {"discordRpc", false},
                {"javaPath", "  /opt/java  "}};
  auto saved = t.call("save_settings", {{"settings", input}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["accent"], "violet");
  EXPECT_EQ((*saved)["holidayTheme"], "auto");
  EXPECT_EQ((*saved)["joinServer"], "play.example.net");
  EXPECT_EQ((*saved)["launchBehavior"], "hide");
  EXPECT_EQ((*saved)["javaPath"], "/opt/java");
  Json file = Json::parse(*read_file_bytes(t.data_dir() / "settings.json"));
  EXPECT_EQ(file, *saved);
  EXPECT_FALSE(file.contains("hideOnLaunch"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<PresenceClear>(seen[0]));
  EXPECT_EQ((*t.call("bootstrap"))["settings"], *saved);
}

TEST(SaveSettings, RefusedOrFailedSaveChangesNothing) {
  TestApp t;
  ASSERT_TRUE(t.setup());
  auto refused = t.call("save_settings", {{"settings", {{"launchBehavior", "minimize"}}}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("invalid args `settings` for command `save_settings`: unknown variant"))
      << refused.error();
  EXPECT_FALSE(fs::exists(t.data_dir() / "settings.json"));

  fs::create_directory(t.data_dir() / "settings.json.tmp");
  auto failed = t.call("save_settings", {{"settings", {{"accent", "rose"}}}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("File error: ")) << failed.error();
  EXPECT_EQ((*t.call("bootstrap"))["settings"]["accent"], "violet");
}

TEST(Presence, FollowsSettingsAndCurrentGame) {
  TestApp t;
  ASSERT_TRUE(t.setup());
  AppState& s = *t.state();
  LaunchState& l = *t.launch();
  EXPECT_EQ(std::get<PresenceInLauncher>(build_presence(s, l)).started_at, s.started_at);
  l.current_game.set(CurrentGame{"p", "Survival", "1.21.4", 1234});
  EXPECT_TRUE(std::holds_alternative<PresenceClear>(build_presence(s, l)));  // discordWhilePlaying is off by default
  {
    auto lock = s.settings.lock();
    lock->discordWhilePlaying = true;
  }
  EXPECT_EQ(std::get<PresencePlaying>(build_presence(s, l)), (PresencePlaying{"1.21.4", "Survival", 1234}));
  s.settings.lock()->discordShowProfile = false;
  EXPECT_EQ(std::get<PresencePlaying>(build_presence(s, l)), (PresencePlaying{"1.21.4", std::nullopt, 1234}));
  s.settings.lock()->discordRpc = false;
  EXPECT_TRUE(std::holds_alternative<PresenceClear>(build_presence(s, l)));
}
