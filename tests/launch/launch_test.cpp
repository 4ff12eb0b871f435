// profile_launch through the real dispatcher: an installed profile against the fake mirror,
// started as a real JVM running the test game; its output, its end, game_kill and the launch
// behaviours keep, hide and close.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "core/crypto.hpp"
#include "fake_discord.hpp"
#include "game_fakes.hpp"
#include "install/fake_mirror.hpp"
#include "install/fake_services.hpp"
#include "launch/launch.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"
#include "zip_fixture.hpp"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kToken = "test-access-token-0123456789";

class Launch : public ::testing::Test {
 protected:
  Launch() {
    // The presence thread looks for Discord here; a test that wants one starts it in the folder.
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("QV_GAME_MARK", "from the launcher's environment", 1);
    ::setenv("QV_GAME_EXIT", "3", 1);
    app = std::make_unique<TestApp>(std::vector<std::string>{"quorvane"}, fakes.endpoints);
    EXPECT_TRUE(app->setup());
    id = app->state()->profiles.lock()->profiles.at(0).id;
    set_settings([](Settings& s) {
      s.javaPath = QV_JAVA;
      s.launchBehavior = LaunchBehavior::Keep;
    });
    auto launch = app->launch();
    launch->client_id = "00000000-0000-4000-8000-000000000001";
    launch->access_token = [](Runtime&, const Account& a, std::stop_token) -> Result<SignedInAccount> {
      return SignedInAccount{kToken, a};
    };
  }
  ~Launch() override {
    // A game still waiting is ended so that nothing outlives the test.
    for (const auto& game : app->launch()->running_ids()) (void)app->call("game_kill", Json{{"id", game}});
    app->app->tasks.wait_idle();
  }

  void set_settings(const std::function<void(Settings&)>& change) {
    Settings s = app->state()->settings.copy();
    change(s);
    app->state()->settings.set(s);
  }
  void sign_in() {
    auto accounts = app->state()->accounts.lock();
    accounts->accounts = {Account{"uuid-1", "Steve", std::nullopt}};
    accounts->active = "uuid-1";
  }
  std::expected<Json, std::string> launch(Json server = nullptr) {
    return app->call("profile_launch", Json{{"id", id}, {"server", server}});
  }
  fs::path instance() const { return app->data_dir() / "instances" / id; }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const auto& e : app->shell.events_named("game-log")) out.push_back(e["line"]);
    return out;
  }
  std::vector<std::string> game_args() const {
    std::vector<std::string> out;
    std::string all = slurp(instance() / "qvgame-args.bin");
    for (std::size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
      out.push_back(all.substr(start, end - start));
    return out;
  }
  bool wait_for_file(const fs::path& p) {
    for (int i = 0; i < 3000 && !fs::exists(p); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(p);
  }

  TempDir runtime;
  GameFakes fakes;
  std::unique_ptr<TestApp> app;
  std::string id;
};

TEST_F(Launch, PlaysAnInstalledProfileAndReportsItsOutputAndEnd) {
  sign_in();
  auto answer = launch(" Play.Example.NET:25565 ");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["id"], id);
  EXPECT_EQ((*answer)["installed"], true);
  EXPECT_TRUE((*answer)["lastPlayed"].is_string());

  ASSERT_TRUE(app->shell.wait_for_event("game-state", 2, 60s));
  auto states = app->shell.events_named("game-state");
  EXPECT_EQ(states[0].dump(), Json({{"profileId", id}, {"running", true}, {"exitCode", nullptr}}).dump());
  EXPECT_EQ(states[1].dump(), Json({{"profileId", id}, {"running", false}, {"exitCode", 3}}).dump());

  // The game got every argument whole, in the instance folder, with the launcher's environment.
  EXPECT_EQ(game_args(), (std::vector<std::string>{"--username", "Steve", "--accessToken", kToken, "--server",
                                                   "play.example.net", "--port", "25565"}));
  EXPECT_EQ(slurp(instance() / "qvgame-env.txt"), "from the launcher's environment");

  auto progress = app->shell.events_named("progress");
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front()["stage"], "auth");
  EXPECT_EQ(progress.front()["text"], "Signing in");
  EXPECT_EQ(progress.back()["stage"], "start");
  EXPECT_EQ(progress.back()["text"], "Starting Minecraft");

  // The readers may still be sending after the end.
  app->app->tasks.wait_idle();
  auto lines = log_lines();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_TRUE(lines[0].starts_with(std::string("> ") + QV_JAVA + " -Xmx4096M -Xms1024M ")) << lines[0];
  EXPECT_NE(lines[0].find(" QvGame --username Steve --accessToken ******** --server"), std::string::npos);
  EXPECT_NE(lines[0].find(" -DFabricMcEmu= net.minecraft.client.main.Main  "), std::string::npos);
  EXPECT_EQ(lines[1], "> Joining play.example.net once the game has loaded");
  std::vector<std::string> output(lines.begin() + 2, lines.end());
  std::sort(output.begin(), output.end());
  EXPECT_EQ(output, (std::vector<std::string>{"bad \xEF\xBF\xBD \xEF\xBF\xBD", "error line", "game started",
                                              "token ******** twice ********"}));
  for (const auto& [name, payload] : app->shell.events())
    EXPECT_EQ(payload.dump().find(kToken), std::string::npos) << name;

  fs::path natives = app->data_dir() / "shared" / "natives" /
                     ("fabric-loader-" + std::string(kDefaultLoaderVersion) + "-" + kDefaultMcVersion);
  std::vector<std::string> extracted;
  for (const auto& e : fs::recursive_directory_iterator(natives)) extracted.push_back(e.path().filename());
  EXPECT_EQ(extracted, std::vector<std::string>{"libglfw.so"});
  EXPECT_EQ(slurp(natives / "libglfw.so"), "G");
  ASSERT_EQ(app->shell.actions().size(), 1u);  // the setup's show; keep leaves the window alone
  EXPECT_EQ(app->shell.actions()[0].action, "show");
  EXPECT_TRUE(app->launch()->running_ids().empty());
  EXPECT_FALSE(app->launch()->current_game.copy().has_value());
}

TEST_F(Launch, HideByDefaultAndStopGame) {
  sign_in();
  ::setenv("QV_GAME_EXIT", "wait", 1);
  set_settings([](Settings& s) { s.launchBehavior.reset(); });
  ASSERT_TRUE(launch(""));
  ASSERT_TRUE(wait_for_file(instance() / "qvgame-ready.txt"));
  EXPECT_EQ(app->launch()->running_ids(), std::vector<std::string>{id});
  auto current = app->launch()->current_game.copy();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->profile_id, id);

  auto again = launch();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "This profile is already running.");

  auto killed = app->call("game_kill", Json{{"id", id}});
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_TRUE(killed->is_null());
  auto twice = app->call("game_kill", Json{{"id", id}});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "The game is not running.");

  ASSERT_TRUE(app->shell.wait_for_event("game-state", 2, 30s));
  EXPECT_EQ(app->shell.events_named("game-state")[1]["exitCode"], 1);
  app->app->tasks.wait_idle();
  std::vector<std::string> actions;
  for (const auto& a : app->shell.actions()) actions.push_back(a.action);
  EXPECT_EQ(actions, (std::vector<std::string>{"show", "hide", "show"}));  // setup showed it first
  auto lines = log_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("> Joining"); }), 0);
}

bool is_zombie_or_gone(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

TEST_F(Launch, CloseExitsTheLauncherAndLeavesTheGameRunning) {
  sign_in();
  ::setenv("QV_GAME_EXIT", "wait", 1);
  set_settings([](Settings& s) { s.launchBehavior = LaunchBehavior::Close; });
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wait_for_file(instance() / "qvgame-ready.txt"));
  ASSERT_TRUE(app->shell.wait_for_event("game-state"));
  EXPECT_EQ(app->shell.events_named("game-state")[0]["running"], true);

  for (int i = 0; i < 1000 && !app->shell.exit_code(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(app->shell.exit_code(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(app->launch()->running_ids(), std::vector<std::string>{id});
  // Output went nowhere: only the command note was logged.
  EXPECT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(app->shell.events_named("game-state").size(), 1u);

  // Stopping it still ends it, though nobody reports the end.
  pid_t pid = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string cwd;
    std::error_code ec;
    auto link = fs::read_symlink(entry.path() / "cwd", ec);
    if (!ec && link == instance()) pid = std::stoi(entry.path().filename().string());
  }
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(is_zombie_or_gone(pid));
  ASSERT_TRUE(app->call("game_kill", Json{{"id", id}}));
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = is_zombie_or_gone(pid);
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(app->shell.events_named("game-state").size(), 1u);
}

TEST_F(Launch, FailuresBeforeTheStart) {
  // No account: refused before any progress.
  auto unsigned_in = launch();
  ASSERT_FALSE(unsigned_in);
  EXPECT_EQ(unsigned_in.error(), "Sign in with your Microsoft account first.");
  EXPECT_TRUE(app->shell.events_named("progress").empty());

  sign_in();
  auto bad = launch("  not a server:x ");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "\"not a server:x\" is not a valid server address.");

  // The token source's failure passes through unchanged.
  app->launch()->access_token = [](Runtime&, const Account&, std::stop_token) -> Result<SignedInAccount> {
    return fail_msg("Your login has expired. Please sign in again.");
  };
  auto expired = launch();
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), "Your login has expired. Please sign in again.");
  EXPECT_FALSE(app->state()->busy.lock()->contains(id));

  // A Java that exists but cannot run: the launch still counts as played.
  app->launch()->access_token = [](Runtime&, const Account& a, std::stop_token) -> Result<SignedInAccount> {
    return SignedInAccount{kToken, a};
  };
  put(app->data_dir() / "not-java", "#!/nowhere\n");
  set_settings([&](Settings& s) { s.javaPath = (app->data_dir() / "not-java").string(); });
  auto unstartable = launch();
  ASSERT_FALSE(unstartable);
  EXPECT_EQ(unstartable.error(), "Java could not be started: " + os_error_text(EACCES));
  EXPECT_TRUE(find_profile(*app->state()->profiles.lock(), id)->lastPlayed.has_value());
  EXPECT_TRUE(app->launch()->running_ids().empty());
  EXPECT_TRUE(app->shell.events_named("game-state").empty());
  EXPECT_FALSE(app->state()->busy.lock()->contains(id));

  // Another operation on the profile: its busy mark is left alone, and a bad server is
  // refused before the busy check.
  {
    auto busy = acquire_busy(app->state(), id, BusyWith::Install);
    ASSERT_TRUE(busy);
    auto refused = launch();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "This profile is already being installed or started.");
    auto bad_server = launch("a:b:c");
    ASSERT_FALSE(bad_server);
    EXPECT_EQ(bad_server.error(), "\"a:b:c\" is not a valid server address.");
    EXPECT_TRUE(app->state()->busy.lock()->contains(id));
  }
  EXPECT_FALSE(app->state()->busy.lock()->contains(id));
}

TEST_F(Launch, DiscordSeesThePlayerStartAndEndAGame) {
  FakeDiscord discord(runtime.path(), 0);
  set_settings([](Settings& s) { s.discordWhilePlaying = true; });
  sign_in();
  ASSERT_TRUE(launch());
  ASSERT_TRUE(app->shell.wait_for_event("game-state", 2, 60s));
  auto details = [&] {
    std::vector<std::string> out;
    for (const auto& f : discord.frames())
      if (f.opcode == 1) out.push_back(f.json()["args"]["activity"]["details"]);
    return out;
  };
  std::string name = find_profile(*app->state()->profiles.lock(), id)->input.name;
  auto ended = [&] {
    auto d = details();
    return d.size() >= 2 && d.back() == "In the launcher";
  };
  for (int i = 0; i < 1000 && !ended(); ++i) std::this_thread::sleep_for(10ms);
  auto seen = details();
  ASSERT_GE(seen.size(), 2u);
  // Start-up's launcher presence may have reached Discord too, if it came up in time.
  EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()),
            (std::vector<std::string>{"Playing " + name, "In the launcher"}));
  EXPECT_EQ(discord.frames().at(0).opcode, 0u);
}

}  // namespace
