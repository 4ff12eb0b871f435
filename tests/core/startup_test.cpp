#include <gtest/gtest.h>

#include <thread>

#include <fstream>

#include "app/startup.hpp"
#include "core/app_state.hpp"
#include "core/store.hpp"
#include "support/test_app.hpp"

using namespace qv;
using qvtest::TestApp;
namespace fs = std::filesystem;

namespace {
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

TEST(Startup, FirstStartCreatesOnlyProfilesAndShowsWindow) {
  TestApp t;
  ASSERT_TRUE(t.setup());
  EXPECT_EQ(names_in(t.data_dir()), (std::vector<std::string>{"profiles.json"}));
  Json file = Json::parse(*read_file_bytes(t.data_dir() / "profiles.json"));
  ASSERT_EQ(file["profiles"].size(), 1u);
  EXPECT_EQ(file["profiles"][0]["name"], "Quorvane");
  EXPECT_EQ(file["profiles"][0]["mcVersion"], "26.3");
  EXPECT_EQ(file["selected"], file["profiles"][0]["id"]);
  ASSERT_EQ(t.shell.actions().size(), 1u);
  EXPECT_EQ(t.shell.actions()[0].action, "show");
  EXPECT_TRUE(t.presence());
  EXPECT_GT(t.state()->started_at, 1700000000);
}

TEST(Startup, DamagedStoresGiveDefaults) {
  TestApp t;
  fs::create_directories(t.data_dir());
  std::ofstream(t.data_dir() / "settings.json") << "";
  std::ofstream(t.data_dir() / "profiles.json") << R"({"profiles": [{"id": "x", "name": )";
  std::ofstream(t.data_dir() / "settings.json.tmp") << "leftover";
  ASSERT_TRUE(t.setup());
  EXPECT_EQ(t.state()->settings.copy().accent, "violet");
  auto names = names_in(t.data_dir());
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](auto& n) { return n.starts_with("settings.json.corrupt-"); }),
            1);
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](auto& n) { return n.starts_with("profiles.json.corrupt-"); }),
            1);
  EXPECT_FALSE(fs::exists(t.data_dir() / "settings.json"));  // not written back at start-up
  EXPECT_EQ(t.state()->profiles.copy().profiles.at(0).input.name, "Quorvane");
}

TEST(Startup, DeeplyNestedStoresAreMovedAsideAndTheLauncherStarts) {
  TestApp t;
  fs::create_directories(t.data_dir());
  const std::string deep = R"({"accounts": )" + std::string(30000, '[') + std::string(30000, ']') + "}";
  for (const char* name : {"settings.json", "profiles.json", "accounts.json"})
    std::ofstream(t.data_dir() / name) << deep;
  ASSERT_TRUE(t.setup());
  auto names = names_in(t.data_dir());
  for (std::string name : {"settings.json", "profiles.json", "accounts.json"})
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [&](auto& n) { return n.starts_with(name + ".corrupt-"); }), 1)
        << name;
  EXPECT_EQ(t.state()->profiles.copy().profiles.at(0).input.name, "Quorvane");
  EXPECT_TRUE(t.state()->accounts.copy().accounts.empty());
}

TEST(Startup, ProfilesRulesOnLoad) {
  TestApp t;
  fs::create_directories(t.data_dir());
  Json p = {{"id", "keep"},         {"name", "N"},
            {"icon", "weird"},      {"mcVersion", "anything goes"},
            {"loaderVersion", "0"}, {"fabricApiVersion", "0"},
            {"memoryMb", 1},        {"jvmArgs", ""},
            {"fullscreen", false},  {"createdAt", "t"},
            {"installed", true},    {"extra", 1}};
  std::ofstream(t.data_dir() / "profiles.json")
      << Json{{"profiles", Json::array({p})}, {"selected", "gone"}, {"top", true}}.dump();
  ASSERT_TRUE(t.setup());
  Json file = Json::parse(*read_file_bytes(t.data_dir() / "profiles.json"));
  EXPECT_EQ(file["selected"], "keep");              // a selection naming no profile becomes the first
  EXPECT_EQ(file["profiles"][0]["icon"], "weird");  // values from the file are not checked
  EXPECT_FALSE(file["profiles"][0].contains("extra"));
  EXPECT_FALSE(file.contains("top"));
}

TEST(Startup, UnreadableProfilesFileIsMovedAsideNotOverwritten) {
  TestApp t;
  fs::create_directories(t.data_dir() / "profiles.json");  // a folder in the file's place
  std::ofstream(t.data_dir() / "profiles.json" / "inside") << "precious";
  ASSERT_TRUE(t.setup());
  EXPECT_TRUE(fs::is_regular_file(t.data_dir() / "profiles.json"));
  bool kept = false;
  for (const auto& e : fs::directory_iterator(t.data_dir()))
    if (e.path().filename().string().starts_with("profiles.json.corrupt-")) kept = fs::exists(e.path() / "inside");
  EXPECT_TRUE(kept);
}

TEST(Startup, StopsWhenProfilesCannotBeWrittenOrFolderCannotBeMade) {
  {
    TestApp t;
    fs::create_directories(t.data_dir() / "profiles.json.tmp");
    auto r = t.setup();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with("File error: ")) << r.error().display();
    EXPECT_TRUE(fatal_setup_text(r.error()).find("Failed to setup app: File error: ") != std::string::npos);
    EXPECT_FALSE(t.state());
    EXPECT_TRUE(t.shell.actions().empty());
  }
  {
    TestApp t;
    std::ofstream(t.home.path() / "file") << "x";
    setenv("XDG_DATA_HOME", (t.home.path() / "file").c_str(), 1);
    register_early_states(*t.app);
    auto r = setup_hook(*t.app);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with("File error: ")) << r.error().display();
  }
}

TEST(Startup, AddAccountModeNeverShowsTheWindow) {
  struct Case {
    std::vector<std::string> args;
    bool sign_in;
  };
  for (const auto& c : {Case{{"quorvane", "--add-account"}, true}, Case{{"--add-account"}, true},
                        Case{{"quorvane", "--ADD-ACCOUNT"}, false}, Case{{"quorvane", "--add-account=1"}, false}}) {
    TestApp t(c.args);
    ASSERT_TRUE(t.setup());
    if (c.sign_in) {
      // The sign-in opens its window; the player closes it.
      std::optional<std::string> label;
      for (int i = 0; i < 2000 && !label; ++i) {
        for (const auto& a : t.shell.actions())
          if (a.action == "open_child_view") label = a.data["label"].get<std::string>();
        if (!label) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_TRUE(label);
      t.shell.close_child_view(*label);
    }
    t.app->tasks.wait_idle();
    EXPECT_TRUE(fs::exists(t.data_dir() / "profiles.json"));
    bool shown = false;
    for (const auto& a : t.shell.actions()) shown |= a.action == "show";
    EXPECT_EQ(shown, !c.sign_in) << c.args.back();
    EXPECT_EQ(t.shell.exit_code(), c.sign_in ? std::optional<int>(1) : std::nullopt) << c.args.back();
    EXPECT_EQ(static_cast<bool>(t.presence()), !c.sign_in);
  }
}

TEST(Startup, NoMainWindowIsNoError) {
  TestApp t;
  t.shell.main_window = false;
  ASSERT_TRUE(t.setup());
  EXPECT_TRUE(t.shell.actions().empty());
}

TEST(BusyGuard, OneOperationPerProfileAndReleasedOnDrop) {
  TestApp t;
  ASSERT_TRUE(t.setup());
  auto state = t.state();
  {
    auto g = acquire_busy(state, "p", BusyWith::Install);
    ASSERT_TRUE(g);
    for (auto what : {BusyWith::Install, BusyWith::Launch, BusyWith::ModInstall}) {
      auto second = acquire_busy(state, "p", what);
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error().display(), "This profile is already being installed or started.");
    }
    EXPECT_EQ(busy_with(*state, "p"), BusyWith::Install);  // the refused ones changed nothing
    auto mod = acquire_busy(state, "other", BusyWith::ModInstall);
    ASSERT_TRUE(mod);
    // Behind a mod or pack install, an install or a start says what is in the way.
    EXPECT_EQ(acquire_busy(state, "other", BusyWith::Install).error().display(),
              "A mod is being installed in this profile. Wait until it has finished.");
    auto pack = acquire_busy(state, "third", BusyWith::PackInstall);
    ASSERT_TRUE(pack);
    EXPECT_EQ(acquire_busy(state, "third", BusyWith::Launch).error().display(),
              "A resource pack is being installed in this profile. Wait until it has finished.");
  }
  EXPECT_TRUE(state->busy.lock()->empty());
  t.launch()->running_games.lock()->emplace("p", [] {});
  EXPECT_EQ(acquire_busy(state, "p", BusyWith::Install).error().display(), "This profile is already running.");
  EXPECT_TRUE(state->busy.lock()->empty());
}
