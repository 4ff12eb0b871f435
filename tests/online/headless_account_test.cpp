// A signed-in player's reward, cosmetics and friends through quorvane-headless, the real
// executable: a device-code sign-in against the fake Microsoft services (its refresh token in
// a private keyring), then each command against the fake backend, one at a time.
#include <cstdio>
#include <fstream>
#include <thread>

#include "auth/credential_store.hpp"
#include "auth/fake_microsoft.hpp"
#include "auth/keyring.hpp"
#include "backend_fixture.hpp"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class HeadlessAccount : public OnlineTest {
 protected:
  void SetUp() override {
    const auto& k = private_keyring();
    ASSERT_TRUE(k.ok) << k.error;
    ms.set_profile(uuid, "Steve");
    // The backend's record of the one player: today's reward, the equipped cape, friends.
    auto authed = [this](const httplib::Request& req, httplib::Response& res) {
      std::string auth = req.get_header_value("Authorization");
      std::lock_guard lk(mutex);
      if (auth.starts_with("Bearer ") && valid.contains(auth.substr(7))) return true;
      res.status = 401;
      return false;
    };
    backend.on("GET", "/v1/me/daily", [=, this](const httplib::Request& req, httplib::Response& res) {
      if (!authed(req, res)) return;
      res.set_content(Json{{"claimedToday", claimed.load()}, {"streak", claimed ? 4 : 3}}.dump(), "application/json");
    });
    backend.on("POST", "/v1/me/daily/claim", [=, this](const httplib::Request& req, httplib::Response& res) {
      if (!authed(req, res)) return;
      if (claimed.exchange(true)) {
        res.status = 409;
        res.set_content(R"({"error":{"message":"Today's reward is already yours."}})", "application/json");
        return;
      }
      res.set_content(R"({"coins":145,"reward":{"bonus":5,"coins":25,"day":4},"status":{"claimedToday":true}})",
                      "application/json");
    });
    backend.on("PUT", "/v1/me/cosmetics/equipped", [=](const httplib::Request& req, httplib::Response& res) {
      if (!authed(req, res)) return;
      Json body = Json::parse(req.body);
      res.set_content(Json{{"equipped", {{body["slot"].get<std::string>(), {{"id", body["cosmeticId"]}}}}}}.dump(),
                      "application/json");
    });
    backend.on("POST", "/v1/me/shop/purchase", [=](const httplib::Request& req, httplib::Response& res) {
      if (!authed(req, res)) return;
      res.set_content(R"({"expiresAt":"2027-01-12T12:00:00Z"})", "application/json");
    });
    backend.on("POST", "/v1/me/friends/requests", [=](const httplib::Request& req, httplib::Response& res) {
      if (!authed(req, res)) return;
      Json body = Json::parse(req.body);
      res.set_content(Json{{"status", "pending"}, {"player", {{"username", body["username"]}}}}.dump(),
                      "application/json");
    });
    backend.on("GET", "/v1/me/friends", [=](const httplib::Request& req, httplib::Response& res) {
      if (!authed(req, res)) return;
      res.set_content(R"({"friends":[{"uuid":"abc1","username":"Alex","online":true}],"incoming":[],"outgoing":[]})",
                      "application/json");
    });
    backend.fallback([=](const httplib::Request& req, httplib::Response& res) {
      if (!authed(req, res)) return;
      res.set_content(R"({"done":true})", "application/json");
    });
  }
  void TearDown() override {
    for (const auto& u : stored_users(uuid)) (void)system_secret_store()->remove(u);
  }

  std::atomic<bool> claimed{false};
  FakeMicrosoft ms;
  TempDir home;
  std::string uuid = qvtest::profile_id_of_this_process("0f3c2b8a9d4e4f6a8b7c6d5e");
};

// Reads the driver's answers as they come.
class Driver {
 public:
  Driver(const std::string& env, const fs::path& out) : out_(out) {
    std::string cmd = "env " + env + " '" QV_HEADLESS_PATH "' > '" + out.string() + "' 2>/dev/null";
    pipe_ = popen(cmd.c_str(), "w");
  }
  ~Driver() {
    if (pipe_) pclose(pipe_);
  }
  // Sends one request and waits for its answer.
  Json ask(int id, const std::string& cmd, Json args = Json::object()) {
    std::string line = Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump() + "\n";
    fputs(line.c_str(), pipe_);
    fflush(pipe_);
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      std::ifstream f(out_);
      for (std::string l; std::getline(f, l);) {
        auto v = Json::parse(l, nullptr, false);
        if (v.is_object() && v.contains("id") && v["id"] == id) return v;
      }
      std::this_thread::sleep_for(20ms);
    }
    return Json{{"err", "no answer to " + cmd}};
  }
  int finish() {
    int status = pclose(pipe_);
    pipe_ = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  fs::path out_;
  FILE* pipe_ = nullptr;
};

}  // namespace

TEST_F(HeadlessAccount, SignedInPlayerClaimsEquipsBuysAndManagesFriends) {
  const std::string url = ms.server.url();
  std::string env = "XDG_DATA_HOME='" + (home.path() / "data").string() + "' DBUS_SESSION_BUS_ADDRESS='" +
                    private_bus_address() + "' QUORVANE_URL_MS_LOGIN=" + url + " QUORVANE_URL_XBOX_USER=" + url +
                    " QUORVANE_URL_XBOX_XSTS=" + url + " QUORVANE_URL_MC_SERVICES=" + url +
                    " QUORVANE_URL_BACKEND=" + backend.url() + " QUORVANE_URL_SESSION=" + mojang.url();
  fs::path out = home.path() / "out.jsonl";
  Driver d(env, out);
  Json signed_in = d.ask(1, "login_finish",
                         {{"code",
                           {{"deviceCode", "dev-code-1"},
                            {"userCode", "ABCD-EFGH"},
                            {"verificationUri", "https://www.microsoft.com/link"},
                            {"expiresIn", 900},
                            {"interval", 0}}}});
  ASSERT_TRUE(signed_in.contains("ok")) << signed_in.dump();

  struct Step {
    const char* cmd;
    Json args;
    Json answer;  // {"ok": ...} or {"err": ...}
  };
  const std::string friend_id = "1111aaaa-0000-4000-8000-000000000001";
  const Step steps[] = {
      {"daily_status", Json::object(), {{"ok", {{"claimedToday", false}, {"streak", 3}}}}},
      {"daily_claim",
       Json::object(),
       {{"ok",
         Json::parse(R"({"coins":145,"reward":{"bonus":5,"coins":25,"day":4},"status":{"claimedToday":true}})")}}},
      {"daily_claim", Json::object(), {{"err", "Today's reward is already yours."}}},
      {"daily_status", Json::object(), {{"ok", {{"claimedToday", true}, {"streak", 4}}}}},
      {"cosmetic_equip",
       {{"slot", "cape"}, {"cosmeticId", "cape_galaxy"}},
       {{"ok", {{"equipped", {{"cape", {{"id", "cape_galaxy"}}}}}}}}},
      {"cosmetic_equip",
       {{"slot", "cape"}, {"cosmeticId", nullptr}},
       {{"ok", {{"equipped", {{"cape", {{"id", nullptr}}}}}}}}},
      {"cosmetic_equip", {{"slot", "Cape"}, {"cosmeticId", "cape_galaxy"}}, {{"err", "Unknown cosmetic slot."}}},
      {"cosmetic_buy", {{"cosmeticId", "cape_royal"}}, {{"ok", {{"expiresAt", "2027-01-12T12:00:00Z"}}}}},
      {"cosmetic_buy", {{"cosmeticId", "Royal!"}}, {{"err", "Invalid cosmetic."}}},
      {"friends_request",
       {{"username", "  Alex "}},
       {{"ok", {{"player", {{"username", "Alex"}}}, {"status", "pending"}}}}},
      {"friends_request", {{"username", "not valid"}}, {{"err", "That is not a valid Minecraft name."}}},
      {"friends_list",
       Json::object(),
       {{"ok",
         Json::parse(R"({"friends":[{"online":true,"username":"Alex","uuid":"abc1"}],"incoming":[],"outgoing":[]})")}}},
      {"friends_action", {{"kind", "accept"}, {"uuid", friend_id}}, {{"ok", nullptr}}},
      {"friends_action", {{"kind", "remove"}, {"uuid", friend_id}}, {{"ok", nullptr}}},
      {"friends_action", {{"kind", "delete"}, {"uuid", friend_id}}, {{"err", "Unknown friend action."}}},
      {"friends_action", {{"kind", "remove"}, {"uuid", "../me"}}, {{"err", "Invalid player id."}}},
  };
  int id = 2;
  for (const auto& s : steps) {
    Json got = d.ask(id, s.cmd, s.args);
    got.erase("id");
    EXPECT_EQ(got, s.answer) << s.cmd << " " << s.args.dump();
    ++id;
  }
  EXPECT_EQ(d.finish(), 0);

  // One handshake for the whole run, with the signed-in player's token and name.
  EXPECT_EQ(challenges, 1);
  std::string without_hyphens = uuid;
  std::erase(without_hyphens, '-');
  auto joins = mojang.requests();
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(Json::parse(joins[0].body),
            (Json{{"accessToken", "mc-access-1"}, {"selectedProfile", without_hyphens}, {"serverId", "challenge-1"}}));
  auto all = backend.requests();
  EXPECT_EQ(std::ranges::count_if(all, [](const auto& r) { return r.path == "/v1/me/daily/claim"; }), 2);
  EXPECT_TRUE(std::ranges::any_of(all, [&](const auto& r) {
    return r.method == "POST" && r.path == "/v1/me/friends/requests/" + friend_id + "/accept";
  }));
  EXPECT_TRUE(std::ranges::any_of(
      all, [&](const auto& r) { return r.method == "DELETE" && r.path == "/v1/me/friends/" + friend_id; }));
  // No token in anything the driver wrote.
  std::ifstream f(out);
  std::string text((std::istreambuf_iterator<char>(f)), {});
  for (const char* secret : {"mc-access-1", "ms-refresh-1", "ms-access-1", "session-1"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}
