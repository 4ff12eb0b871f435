// Sign-in end to end through quorvane-headless: fake services on loopback, a private keyring
// (or none at all), a temporary data directory.
#include <gtest/gtest.h>

#include <fstream>

#include "fake_microsoft.hpp"
#include "keyring.hpp"
#include "support/test_app.hpp"

namespace fs = std::filesystem;
using qv::Json;
using qvtest::FakeMicrosoft;

namespace {

struct HeadlessRun {
  int code = -1;
  std::string output;
  std::vector<Json> lines;
  const Json* answer(int id) const {
    for (const auto& l : lines)
      if (l.contains("id") && l["id"] == id) return &l;
    return nullptr;
  }
};

Json device_code(std::uint64_t interval) {
  return Json{{"deviceCode", "dev-code-1"},
              {"userCode", "ABCD-EFGH"},
              {"verificationUri", "https://www.microsoft.com/link"},
              {"expiresIn", 900},
              {"interval", interval}};
}

class HeadlessSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& k = qvtest::private_keyring();
    ASSERT_TRUE(k.ok) << k.error;
    ms.set_profile(uuid, "Steve");
  }
  void TearDown() override {
    for (const auto& u : qvtest::stored_users(uuid)) (void)qv::system_secret_store()->remove(u);
  }
  HeadlessRun headless(const std::vector<Json>& requests, const std::string& bus = qvtest::private_bus_address()) {
    fs::path in = home.path() / "in.jsonl";
    fs::path out = home.path() / "out.jsonl";
    {
      std::ofstream f(in);
      for (const auto& r : requests) f << r.dump() << "\n";
    }
    std::string url = ms.server.url();
    std::string cmd = "env XDG_DATA_HOME='" + (home.path() / "data").string() + "' DBUS_SESSION_BUS_ADDRESS='" + bus +
                      "' QUORVANE_URL_MS_LOGIN=" + url + " QUORVANE_URL_XBOX_USER=" + url +
                      " QUORVANE_URL_XBOX_XSTS=" + url + " QUORVANE_URL_MC_SERVICES=" + url +
                      " '" QV_HEADLESS_PATH "' < '" + in.string() + "' > '" + out.string() + "' 2>/dev/null";
    int status = std::system(cmd.c_str());
    HeadlessRun r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream f(out);
    std::string line;
    while (std::getline(f, line)) {
      r.output += line + "\n";
      r.lines.push_back(Json::parse(line));
    }
    return r;
  }
  fs::path accounts_json() const { return home.path() / "data" / "net.quorvane.launcher" / "accounts.json"; }

  qvtest::TempDir home;
  FakeMicrosoft ms;
  // A uuid of this test process alone, so that parallel test processes share no entries.
  std::string uuid = qvtest::profile_id_of_this_process("0f3c2b8a9d4e4f6a8b7c6d5e");
};

}  // namespace

TEST_F(HeadlessSignIn, SignInAgainCancelAndRemove) {
  auto first = headless({{{"id", 1}, {"cmd", "login_start"}},
                         {{"id", 2}, {"cmd", "login_finish"}, {"args", {{"code", device_code(0)}}}}});
  EXPECT_EQ(first.code, 0);
  ASSERT_TRUE(first.answer(1) && first.answer(2)) << first.output;
  EXPECT_EQ((*first.answer(1))["ok"]["deviceCode"], "dev-code-1");
  EXPECT_EQ((*first.answer(2))["ok"],
            (Json{{"accounts", {{{"uuid", uuid}, {"name", "Steve"}, {"xuid", "2535400000000001"}}}},
                  {"activeAccount", uuid}}));
  EXPECT_TRUE(fs::exists(accounts_json()));
  EXPECT_EQ(qvtest::stored_users(uuid), (std::vector<std::string>{uuid + ":0", uuid + ":n"}));

  ms.set_profile(uuid, "Renamed");
  ms.queue_token({200, R"({"access_token":"ms-access-9","refresh_token":"ms-refresh-9"})"});
  auto again = headless({{{"id", 1}, {"cmd", "login_finish"}, {"args", {{"code", device_code(0)}}}}});
  ASSERT_TRUE(again.answer(1)) << again.output;
  EXPECT_EQ((*again.answer(1))["ok"]["accounts"],
            (Json{{{"uuid", uuid}, {"name", "Renamed"}, {"xuid", "2535400000000001"}}}));
  for (const auto& item : qvtest::stored_items())
    if (item.attributes.at("user") == uuid + ":0") {
      EXPECT_EQ(item.secret, "ms-refresh-9");
    }

  auto cancelled = headless({{{"id", 1}, {"cmd", "login_finish"}, {"args", {{"code", device_code(5)}}}},
                             {{"id", 2}, {"cmd", "login_cancel"}}});
  ASSERT_TRUE(cancelled.answer(1) && cancelled.answer(2)) << cancelled.output;
  EXPECT_EQ((*cancelled.answer(1))["err"], "Login cancelled.");
  EXPECT_TRUE((*cancelled.answer(2))["ok"].is_null());

  auto removed = headless({{{"id", 1}, {"cmd", "account_remove"}, {"args", {{"uuid", uuid}}}}});
  ASSERT_TRUE(removed.answer(1)) << removed.output;
  EXPECT_EQ((*removed.answer(1))["ok"], (Json{{"accounts", Json::array()}, {"activeAccount", nullptr}}));
  EXPECT_TRUE(qvtest::stored_users(uuid).empty());

  for (const HeadlessRun* r : {&first, &again, &cancelled, &removed})
    for (const char* secret :
         {"ms-access-1", "ms-refresh-1", "ms-refresh-9", "mc-access-1", "xsts-token", "xbl-user-token"})
      EXPECT_EQ(r->output.find(secret), std::string::npos) << secret;
  std::ifstream f(accounts_json());
  std::string file((std::istreambuf_iterator<char>(f)), {});
  for (const char* secret : {"ms-refresh-1", "ms-refresh-9", "mc-access-1"})
    EXPECT_EQ(file.find(secret), std::string::npos);
}

TEST_F(HeadlessSignIn, WithoutASecretServiceTheSignInFails) {
  const std::string no_bus = "unix:path=" + (home.path() / "no-bus-here").string();
  for (const std::string& bus : {no_bus, qvtest::start_bus_without_keyring()}) {
    auto r = headless({{{"id", 1}, {"cmd", "login_finish"}, {"args", {{"code", device_code(0)}}}}}, bus);
    ASSERT_TRUE(r.answer(1)) << r.output;
    ASSERT_TRUE((*r.answer(1)).contains("err")) << r.output;
    std::string err = (*r.answer(1))["err"];
    EXPECT_TRUE(err.starts_with("Credential store: Couldn't access platform secure storage: ")) << err;
    EXPECT_EQ(err.find("ms-refresh-1"), std::string::npos);
    EXPECT_FALSE(fs::exists(accounts_json()));
  }
  EXPECT_TRUE(qvtest::stored_users(uuid).empty());
}
