// Play through quorvane-headless as a player's launcher does it: the account signed in on an
// earlier run (accounts.json, its refresh token in a private Secret Service), the sign-in
// renewed against fake Microsoft and Minecraft services, the profile installed from the fake
// mirror and started as the real test game, its log masked, game_kill ending it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "auth/credential_store.hpp"
#include "auth/fake_microsoft.hpp"
#include "auth/keyring.hpp"
#include "game_fakes.hpp"
#include "support/test_app.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::Json;

namespace {

const std::string kToken = "headless-access-token-0123";

struct Output {
  std::vector<Json> lines;
  const Json* answer(int id) const {
    for (const auto& l : lines)
      if (l.contains("id") && l["id"] == id) return &l;
    return nullptr;
  }
  std::vector<Json> events(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& l : lines)
      if (l.contains("event") && l["event"] == name) out.push_back(l["payload"]);
    return out;
  }
};

Output read_output(const fs::path& file) {
  Output o;
  std::ifstream f(file);
  std::string line;
  while (std::getline(f, line)) {
    if (!line.empty()) o.lines.push_back(Json::parse(line));
  }
  return o;
}

TEST(HeadlessLaunch, ASignedInPlayerPlaysReadsTheMaskedLogAndStopsTheGame) {
  const auto& keyring = qvtest::private_keyring();
  ASSERT_TRUE(keyring.ok) << keyring.error;
  qvtest::GameFakes game;
  qvtest::FakeMicrosoft ms;
  // A uuid of this test process alone, so that parallel test processes share no entries.
  const std::string uuid = qvtest::profile_id_of_this_process("5d1f0c2e7a3b4c8d9e0f1a2b");
  ms.set_profile(uuid, "Alex");
  ms.set_mc_token(kToken);
  {
    auto lock = qv::lock_account_credentials(uuid);
    ASSERT_TRUE(qv::store_refresh_token(*qv::system_secret_store(), uuid, "ms-refresh-0"));
  }

  qvtest::TempDir home;
  const fs::path data = home.path() / "data" / "net.quorvane.launcher";
  fs::create_directories(data);
  std::ofstream(data / "accounts.json") << Json{
      {"accounts", {{{"uuid", uuid}, {"name", "Alex"}, {"xuid", nullptr}}}},
      {"active", uuid}}.dump();

  // The first requests; the feeder below sends game_kill once the game has printed its lines,
  // and closes the input once the game has ended.
  const fs::path in = home.path() / "in.jsonl";
  const fs::path out = home.path() / "out.jsonl";
  {
    std::ofstream f(in);
    f << Json{{"id", 1},
              {"cmd", "save_settings"},
              {"args", {{"settings", {{"javaPath", QV_JAVA}, {"launchBehavior", "keep"}}}}}}
             .dump()
      << "\n"
      << Json{{"id", 2}, {"cmd", "bootstrap"}}.dump() << "\n";
  }
  const std::string url = ms.server.url();
  const std::string feeder =
      "cat '" + in.string() + "'; " +
      // profile_launch needs the profile id from the bootstrap answer.
      "for i in $(seq 600); do id=$(sed -n 's/.*\"id\":2,\"ok\".*\"selected\":\"\\([^\"]*\\)\".*/\\1/p' '" +
      out.string() + "'); [ -n \"$id\" ] && break; sleep 0.1; done; " +
      "echo '{\"id\":3,\"cmd\":\"profile_launch\",\"args\":{\"id\":\"'$id'\",\"server\":null}}'; " +
      "for i in $(seq 1200); do grep -q 'error line' '" + out.string() + "' && break; sleep 0.1; done; " +
      "echo '{\"id\":4,\"cmd\":\"game_kill\",\"args\":{\"id\":\"'$id'\"}}'; " +
      "for i in $(seq 300); do grep -q '\"running\":false' '" + out.string() + "' && break; sleep 0.1; done";
  std::string env = "env XDG_DATA_HOME='" + (home.path() / "data").string() + "' XDG_RUNTIME_DIR='" +
                    home.path().string() + "' DBUS_SESSION_BUS_ADDRESS='" + qvtest::private_bus_address() +
                    "' QV_GAME_EXIT=wait";
  qv::Endpoints served = game.endpoints;
  served.ms_login = served.xbox_user = served.xbox_xsts = served.mc_services = url;
  const qv::Endpoints defaults;
  for (const auto& entry : qv::Endpoints::entries()) {
    if (served.*entry.member != defaults.*entry.member)
      env += std::string(" QUORVANE_URL_") + entry.name + "='" + served.*entry.member + "'";
  }
  const std::string cmd = "(" + feeder + ") | " + env + " '" QV_HEADLESS_PATH "' > '" + out.string() + "' 2>/dev/null";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const Output o = read_output(out);
  ASSERT_NE(o.answer(3), nullptr);
  ASSERT_TRUE(o.answer(3)->contains("ok")) << o.answer(3)->dump();
  EXPECT_EQ((*o.answer(3))["ok"]["installed"], true);
  ASSERT_NE(o.answer(4), nullptr);
  EXPECT_EQ(o.answer(4)->dump(), Json({{"id", 4}, {"ok", nullptr}}).dump());

  auto states = o.events("game-state");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0]["running"], true);
  EXPECT_EQ(states[1]["running"], false);
  EXPECT_EQ(states[1]["exitCode"], 1) << "a game stopped by the player ends with 1";

  std::vector<std::string> log;
  for (const auto& e : o.events("game-log")) log.push_back(e["line"]);
  EXPECT_NE(std::find(log.begin(), log.end(), "token ******** twice ********"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "game started"), log.end());
  for (const auto& line : o.lines) EXPECT_EQ(line.dump().find(kToken), std::string::npos) << line.dump();

  // The renewal went through the refresh token of the Secret Service.
  auto refreshed = ms.requests_to(qvtest::FakeMicrosoft::kTokenPath);
  ASSERT_EQ(refreshed.size(), 1u);
  auto form = qvtest::FakeMicrosoft::form(refreshed[0].body);
  EXPECT_NE(std::find(form.begin(), form.end(), std::pair<std::string, std::string>{"refresh_token", "ms-refresh-0"}),
            form.end());
  for (const auto& u : qvtest::stored_users(uuid)) (void)qv::system_secret_store()->remove(u);
}

}  // namespace
