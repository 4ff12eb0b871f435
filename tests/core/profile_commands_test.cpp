#include <gtest/gtest.h>

#include <fstream>

#include "app/core_commands.hpp"
#include "core/app_state.hpp"
#include "core/store.hpp"
#include "support/test_app.hpp"

using namespace qv;
using qvtest::TestApp;
namespace fs = std::filesystem;

namespace {
Json form(const Json& overrides = Json::object()) { return qvtest::profile_form(overrides); }

Json stored_profiles(TestApp& t) { return Json::parse(*read_file_bytes(t.data_dir() / "profiles.json")); }
}  // namespace

TEST(ProfileValidation, MessagesInCheckOrder) {
  struct Case {
    Json overrides;
    const char* message;  // nullptr: accepted
  };
  const std::string two_byte_32 = [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "\xC3\xA9";
    return s;
  }();
  const std::vector<Case> cases = {
      {Json{{"name", two_byte_32}}, nullptr},
      {Json{{"name", std::string(33, 'a')}}, "The profile name must be 1 to 32 characters long."},
      {Json{{"name", "   "}}, "The profile name must be 1 to 32 characters long."},
      {Json{{"name", std::string(40, 'a')}, {"memoryMb", 100}}, "The profile name must be 1 to 32 characters long."},
      {Json{{"mcVersion", "1..2"}}, "Invalid Minecraft version: \"1..2\""},
      {Json{{"loaderVersion", "a b"}}, "Invalid Fabric Loader version: \"a b\""},
      {Json{{"fabricApiVersion", "x/y"}}, "Invalid Fabric API version: \"x/y\""},
      {Json{{"memoryMb", 1024}}, nullptr},
      {Json{{"memoryMb", 65536}}, nullptr},
      {Json{{"memoryMb", 1023}}, "Memory must be between 1024 and 65536 MB."},
      {Json{{"memoryMb", 65537}}, "Memory must be between 1024 and 65536 MB."},
      {Json{{"jvmArgs", "  " + std::string(2000, 'x') + "  "}}, nullptr},
      {Json{{"jvmArgs", std::string(2001, 'x')}}, "The JVM arguments are too long."},
      {Json{{"width", 0}}, "The window size must be between 1 and 16384."},
      {Json{{"width", 800}, {"height", 16385}}, "The window size must be between 1 and 16384."},
      {Json{{"width", 800}}, "Set both width and height, or neither."},
      {Json{{"width", 800}, {"height", 600}}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = validate_profile_input(read_profile_input(form(c.overrides)));
    if (c.message) {
      ASSERT_FALSE(r) << c.overrides.dump();
      EXPECT_EQ(r.error().display(), c.message) << c.overrides.dump();
    } else {
      EXPECT_TRUE(r) << c.overrides.dump() << " " << r.error().display();
    }
  }
}

TEST(ProfileValidation, TrimsAndReplacesIcon) {
  auto r = validate_profile_input(read_profile_input(
      form({{"name", "  Spaced  "}, {"icon", "Blue"}, {"mcVersion", " 1.21.4 "}, {"jvmArgs", " -Xss2m "}})));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "Spaced");
  EXPECT_EQ(r->icon, "violet");
  EXPECT_EQ(r->mcVersion, "1.21.4");
  EXPECT_EQ(r->jvmArgs, "-Xss2m");
  EXPECT_EQ(validate_profile_input(read_profile_input(form({{"icon", "slate"}})))->icon, "slate");
}

TEST(ProfileCommands, CreateSelectsAndMakesFolder) {
  TestApp t;
  ASSERT_TRUE(t.setup());
  auto created = t.call("profile_create", {{"input", form()}});
  ASSERT_TRUE(created) << created.error();
  std::string id = (*created)["id"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE((*created)["createdAt"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ((*created)["installed"], false);
  EXPECT_TRUE(fs::is_directory(t.data_dir() / "instances" / id));
  Json file = stored_profiles(t);
  EXPECT_EQ(file["selected"], id);
  EXPECT_EQ(file["profiles"].size(), 2u);
  // A failed check changes nothing.
  EXPECT_EQ(t.call("profile_create", {{"input", form({{"memoryMb", 1}})}}).error(),
            "Memory must be between 1024 and 65536 MB.");
  EXPECT_EQ(stored_profiles(t)["profiles"].size(), 2u);
}

TEST(ProfileCommands, UpdateClearsInstalledOnlyWhenVersionsChange) {
  TestApp t;
  ASSERT_TRUE(t.setup());
  std::string id = (*t.call("profile_create", {{"input", form()}}))["id"];
  ASSERT_TRUE(record_profile_outcome(*t.state(), id, "1.0.0", false));

  auto renamed =
      t.call("profile_update", {{"id", id}, {"input", form({{"name", "Renamed"}, {"mcVersion", " 1.21.4 "}})}});
  ASSERT_TRUE(renamed);
  EXPECT_EQ((*renamed)["installed"], true);
  EXPECT_EQ((*renamed)["quorvaneVersion"], "1.0.0");
  auto bumped = t.call("profile_update", {{"id", id}, {"input", form({{"fabricApiVersion", "0.111.0+1.21.4"}})}});
  EXPECT_EQ((*bumped)["installed"], false);
  EXPECT_EQ((*bumped)["createdAt"], (*renamed)["createdAt"]);
  EXPECT_EQ(stored_profiles(t)["profiles"][1]["fabricApiVersion"], "0.111.0+1.21.4");
  EXPECT_EQ(t.call("profile_update", {{"id", "nope"}, {"input", form()}}).error(), "Profile not found.");
}

TEST(ProfileCommands, SelectAndDuplicate) {
  TestApp t;
  ASSERT_TRUE(t.setup());
  Json first = stored_profiles(t)["profiles"][0];
  std::string long_name = "\xC3\x84" + std::string(29, 'b');  // 30 characters, 31 bytes
  auto made = t.call("profile_create", {{"input", form({{"name", long_name}})}});
  std::string id = (*made)["id"];
  EXPECT_EQ(t.call("profile_select", {{"id", "missing"}}).error(), "Profile not found.");
  ASSERT_TRUE(t.call("profile_select", {{"id", first["id"]}}));
  EXPECT_EQ(stored_profiles(t)["selected"], first["id"]);

  ASSERT_TRUE(record_profile_outcome(*t.state(), id, "2.0", true));
  auto copy = t.call("profile_duplicate", {{"id", id}});
  ASSERT_TRUE(copy);
  EXPECT_EQ((*copy)["name"], "\xC3\x84" + std::string(24, 'b') + " (copy)");
  EXPECT_NE((*copy)["id"], id);
  EXPECT_EQ((*copy)["installed"], false);
  EXPECT_TRUE((*copy)["lastPlayed"].is_null());
  EXPECT_TRUE((*copy)["quorvaneVersion"].is_null());
  EXPECT_EQ((*copy)["memoryMb"], 4096);
  Json file = stored_profiles(t);
  EXPECT_EQ(file["selected"], first["id"]);
  EXPECT_EQ(file["profiles"].size(), 3u);
  EXPECT_TRUE(fs::is_directory(t.data_dir() / "instances" / (*copy)["id"].get<std::string>()));
}

TEST(ProfileCommands, DeleteRulesAndAnswer) {
  TestApp t;
  ASSERT_TRUE(t.setup());
  std::string only = stored_profiles(t)["profiles"][0]["id"];
  fs::create_directories(t.data_dir() / "instances" / only / "mods");

  // Busy or running profiles are refused, with what is really happening to them; an edit
  // while anything holds the profile likewise.
  struct BusyCase {
    BusyWith what;
    const char* deleting;
    const char* editing;
  };
  const BusyCase busy_cases[] = {
      {BusyWith::Install, "This profile is being installed. Wait until it has finished before deleting the profile.",
       "This profile is being installed. Wait until it has finished before editing the profile."},
      {BusyWith::Launch, "This profile's game is being started. Close the game before deleting this profile.",
       "This profile's game is being started. Wait until it has finished before editing the profile."},
      {BusyWith::ModInstall,
       "A mod is being installed in this profile. Wait until it has finished before deleting the profile.",
       "A mod is being installed in this profile. Wait until it has finished before editing the profile."},
      {BusyWith::PackInstall,
       "A resource pack is being installed in this profile. Wait until it has finished before deleting the profile.",
       "A resource pack is being installed in this profile. Wait until it has finished before editing the profile."},
  };
  for (const auto& c : busy_cases) {
    t.state()->busy.lock()->emplace(only, c.what);
    EXPECT_EQ(t.call("profile_delete", {{"id", only}, {"deleteFiles", true}}).error(), c.deleting);
    EXPECT_EQ(t.call("profile_update", {{"id", only}, {"input", form()}}).error(), c.editing);
    t.state()->busy.lock()->clear();
  }
  t.launch()->running_games.lock()->emplace(only, [] {});
  EXPECT_EQ(t.call("profile_delete", {{"id", only}, {"deleteFiles", true}}).error(),
            "Close the game before deleting this profile.");
  t.launch()->running_games.lock()->clear();
  EXPECT_EQ(t.call("profile_delete", {{"id", "missing"}, {"deleteFiles", false}}).error(), "Profile not found.");

  // Deleting the only profile makes a new default one, selected, and answers the bootstrap snapshot.
  auto answer = t.call("profile_delete", {{"id", only}, {"deleteFiles", false}});
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ((*answer)["profiles"].size(), 1u);
  EXPECT_EQ((*answer)["profiles"][0]["name"], "Quorvane");
  EXPECT_NE((*answer)["profiles"][0]["id"], only);
  EXPECT_EQ((*answer)["selected"], (*answer)["profiles"][0]["id"]);
  EXPECT_TRUE(fs::exists(t.data_dir() / "instances" / only / "mods"));  // files kept

  std::string next = (*answer)["selected"];
  fs::create_directories(t.data_dir() / "instances" / next / "mods");
  std::string made = (*t.call("profile_create", {{"input", form()}}))["id"];
  auto second = t.call("profile_delete", {{"id", next}, {"deleteFiles", true}});
  ASSERT_TRUE(second);
  EXPECT_FALSE(fs::exists(t.data_dir() / "instances" / next));
  EXPECT_EQ((*second)["selected"], made);
  // No folder on disk is no error.
  EXPECT_TRUE(t.call("profile_delete", {{"id", made}, {"deleteFiles", true}}));
}

TEST(ProfileCommands, UnsafeStoredIdNeverReachesTheFileSystem) {
  TestApp t;
  fs::create_directories(t.data_dir());
  fs::create_directories(t.data_dir() / "precious");
  std::ofstream(t.data_dir() / "precious" / "keep.txt") << "keep";
  Json p = {{"id", "../precious"}, {"name", "Bad"},          {"icon", "violet"},
            {"mcVersion", "1.21"}, {"loaderVersion", "0.1"}, {"fabricApiVersion", "0.1"},
            {"memoryMb", 4096},    {"jvmArgs", ""},          {"fullscreen", false},
            {"createdAt", "t"},    {"installed", false}};
  std::ofstream(t.data_dir() / "profiles.json")
      << Json{{"profiles", Json::array({p})}, {"selected", "../precious"}}.dump();
  ASSERT_TRUE(t.setup());
  auto open = t.call("profile_open_folder", {{"id", "../precious"}});
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().find("cannot be used as a folder name"), std::string::npos) << open.error();
  auto del = t.call("profile_delete", {{"id", "../precious"}, {"deleteFiles", true}});
  ASSERT_FALSE(del);
  EXPECT_TRUE(fs::exists(t.data_dir() / "precious" / "keep.txt"));
  EXPECT_EQ(stored_profiles(t)["profiles"][0]["id"], "../precious");  // nothing changed
  // Without deleting files the profile can still be removed from the list.
  EXPECT_TRUE(t.call("profile_delete", {{"id", "../precious"}, {"deleteFiles", false}}));
  EXPECT_TRUE(fs::exists(t.data_dir() / "precious" / "keep.txt"));
}

TEST(InlineCommands, OpenersAndBounds) {
  TestApp t;
  ASSERT_TRUE(t.setup());
  EXPECT_TRUE(t.call("open_url", {{"url", "https://example.org/x"}}));
  for (const char* bad : {"https:/", "HTTPS://example.org", "http://example.org", "file:///etc/passwd"})
    EXPECT_EQ(t.call("open_url", {{"url", bad}}).error(), "Only https links can be opened.") << bad;
  ASSERT_TRUE(t.call("open_data_folder"));
  std::string id = stored_profiles(t)["profiles"][0]["id"];
  ASSERT_TRUE(t.call("profile_open_folder", {{"id", id}}));
  EXPECT_TRUE(fs::is_directory(t.data_dir() / "instances" / id / "mods"));
  auto actions = t.shell.actions();
  std::vector<std::string> opened;
  for (const auto& a : actions)
    if (a.action.starts_with("open_")) opened.push_back(a.action + " " + a.data.get<std::string>());
  EXPECT_EQ(opened, (std::vector<std::string>{"open_url https://example.org/x", "open_path " + t.data_dir().string(),
                                              "open_path " + (t.data_dir() / "instances" / id).string()}));
  t.shell.next_open_result = fail_msg("no opener");
  EXPECT_EQ(t.call("open_url", {{"url", "https://example.org"}}).error(), "no opener");

  // No sign-in view: nothing happens. An open one is moved, each side at least 1.
  Json bounds = {{"x", -5.5}, {"y", 10}, {"width", 0}, {"height", -5}};
  EXPECT_EQ(*t.call("login_popup_bounds", {{"bounds", bounds}}), Json(nullptr));
  ChildViewOptions view;
  view.label = "login";
  view.url = "https://x";
  t.shell.open_child_view(std::move(view));
  t.auth()->login_webview.set(std::string("login"));
  EXPECT_EQ(*t.call("login_popup_bounds", {{"bounds", bounds}}), Json(nullptr));
  auto last = t.shell.actions().back();
  EXPECT_EQ(last.action, "child_view_bounds");
  EXPECT_EQ(last.data, (Json{{"label", "login"}, {"x", -5.5}, {"y", 10.0}, {"width", 1.0}, {"height", 1.0}}));
}

TEST(Bootstrap, ListsBusyProfilesWhileTheirGuardLives) {
  TestApp t;
  ASSERT_TRUE(t.setup());
  std::string id = (*t.call("bootstrap"))["selected"];
  EXPECT_EQ((*t.call("bootstrap"))["busy"], Json::array());
  {
    auto guard = acquire_busy(t.state(), id, BusyWith::Install);
    ASSERT_TRUE(guard);
    EXPECT_EQ((*t.call("bootstrap"))["busy"], Json::array({id}));
  }
  EXPECT_EQ((*t.call("bootstrap"))["busy"], Json::array());
}

TEST(Bootstrap, NamesThePlayerHeadServiceOfThisRun) {
  // The page loads player heads itself: from the service this run is pointed at, not a built-in one.
  Endpoints endpoints;
  endpoints.heads = "http://127.0.0.1:9/heads";
  TestApp t({"quorvane"}, endpoints);
  ASSERT_TRUE(t.setup());
  EXPECT_EQ((*t.call("bootstrap"))["heads"], "http://127.0.0.1:9/heads");
}
