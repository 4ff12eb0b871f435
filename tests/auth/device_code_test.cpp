// Device-code sign-in and its cancel through the command interface, with a controlled clock
// (no real waits), fake services and a private keyring.
#include <gtest/gtest.h>

#include <future>

#include "auth/device_code.hpp"
#include "fake_clock.hpp"
#include "fake_microsoft.hpp"
#include "keyring.hpp"
#include "support/test_app.hpp"

using namespace std::chrono_literals;
using qv::Json;
using qvtest::Answer;
using qvtest::FakeMicrosoft;

namespace {

const std::string kUuid = "0f3c2b8a9d4e4f6a8b7c6d5e4f3a2b1c";
const std::string kPending = R"({"error":"authorization_pending"})";
const std::string kToken = R"({"access_token":"ms-access-1","refresh_token":"ms-refresh-1"})";

Json code(std::uint64_t expires_in, std::uint64_t interval) {
  return Json{{"deviceCode", "dev-code-1"},
              {"userCode", "ABCD-EFGH"},
              {"verificationUri", "https://www.microsoft.com/link"},
              {"expiresIn", expires_in},
              {"interval", interval}};
}

class DeviceCode : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& k = qvtest::private_keyring();
    ASSERT_TRUE(k.ok) << k.error;
    ASSERT_TRUE(t.setup());
    t.auth()->clock = clock;
    qv::delete_refresh_token(*t.auth()->secrets, kUuid);
  }
  void TearDown() override { qv::delete_refresh_token(*qv::system_secret_store(), kUuid); }

  // The token endpoint answers the script in order (the last answer repeats) and records
  // when, on the test's clock, each poll arrived.
  void script(std::vector<Answer> answers) {
    ms.server.on("POST", FakeMicrosoft::kTokenPath, [this, answers](const httplib::Request&, httplib::Response& res) {
      std::size_t i;
      {
        std::lock_guard lk(mutex);
        i = poll_times.size();
        poll_times.push_back(clock->elapsed());
      }
      const Answer& a = answers[std::min(i, answers.size() - 1)];
      res.status = a.status;
      res.set_content(a.body, a.content_type);
    });
  }
  std::vector<std::chrono::milliseconds> polls() {
    std::lock_guard lk(mutex);
    return poll_times;
  }
  std::expected<Json, std::string> finish(const Json& c) { return t.call("login_finish", {{"code", c}}); }

  FakeMicrosoft ms;
  qvtest::TestApp t{{"quorvane"}, ms.endpoints()};
  std::shared_ptr<qvtest::FakeClock> clock = std::make_shared<qvtest::FakeClock>();
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> poll_times;
};

}  // namespace

TEST_F(DeviceCode, StartAnswersTheCodeAndClearsALeftoverCancel) {
  t.auth()->login_cancel_flag = true;
  auto r = t.call("login_start");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), code(900, 5).dump());
  EXPECT_FALSE(t.auth()->login_cancel_flag);

  t.auth()->login_cancel_flag = true;
  ms.answer("POST", FakeMicrosoft::kDevicePath, {400, R"({"error":"unauthorized_client","error_description":"No."})"});
  auto refused = t.call("login_start");
  EXPECT_EQ(refused, std::unexpected(std::string("Microsoft refused the login request: No.")));
  EXPECT_FALSE(t.auth()->login_cancel_flag);
}

TEST_F(DeviceCode, SignInThroughTheCommands) {
  script({{400, kPending}, {200, kToken}});
  auto start = t.call("login_start");
  ASSERT_TRUE(start) << start.error();
  auto view = finish(*start);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->dump(), Json({{"accounts", {{{"uuid", kUuid}, {"name", "Steve"}, {"xuid", "2535400000000001"}}}},
                                {"activeAccount", kUuid}})
                              .dump());
  EXPECT_EQ(polls(), (std::vector<std::chrono::milliseconds>{5s, 10s}));
  auto form = FakeMicrosoft::form(ms.requests_to(FakeMicrosoft::kTokenPath)[0].body);
  EXPECT_EQ(form[2], (std::pair<std::string, std::string>{"device_code", "dev-code-1"}));
  EXPECT_EQ(qvtest::stored_users(kUuid), (std::vector<std::string>{kUuid + ":0", kUuid + ":n"}));
  EXPECT_TRUE(std::filesystem::exists(t.state()->accounts_path()));
}

TEST_F(DeviceCode, SmallValuesGiveThirtySecondsAndOneSecond) {
  script({{400, kPending}});
  auto r = finish(code(0, 0));
  EXPECT_EQ(r, std::unexpected(std::string("The login code expired. Please try again.")));
  auto p = polls();
  ASSERT_EQ(p.size(), 30u);  // at 1 s, 2 s ... and exactly at the 30 s deadline
  for (std::size_t i = 0; i < p.size(); ++i) EXPECT_EQ(p[i], std::chrono::seconds(i + 1));
}

TEST_F(DeviceCode, SlowDownAddsUp) {
  script({{400, R"({"error":"slow_down"})"}, {400, R"({"error":"slow_down"})"}, {400, kPending}, {200, kToken}});
  auto r = finish(code(900, 5));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(polls(), (std::vector<std::chrono::milliseconds>{5s, 15s, 30s, 45s}));
}

TEST_F(DeviceCode, RefusalsEndTheRun) {
  struct Case {
    Answer answer;
    std::string message;
  } cases[] = {
      {{400, R"({"error":"expired_token"})"}, "The login code expired. Please try again."},
      {{400, R"({"error":"authorization_declined"})"}, "The login was declined."},
      {{400, R"({"error":"bad_verification_code","error_description":"Wrong code."})"},
       "Microsoft login failed: Wrong code."},
      {{400, R"({"error":"bad_verification_code"})"}, "Microsoft login failed: bad_verification_code"},
      {{400, R"({"error":"x","error_description":""})"}, "Microsoft login failed: "},
      {{400, R"({"error":"Authorization_Pending"})"}, "Microsoft login failed: Authorization_Pending"},
      {{400, "Bad Request", "text/plain"}, "Unexpected answer from Microsoft."},
      {{500, ""}, "Unexpected answer from Microsoft."},
      {{200, R"({"access_token":"ms-access-1"})"}, "Microsoft sent no refresh token."},
  };
  for (const auto& c : cases) {
    ms.server.clear_log();
    {
      std::lock_guard lk(mutex);
      poll_times.clear();
    }
    script({c.answer});
    auto r = finish(code(900, 1));
    EXPECT_EQ(r, std::unexpected(c.message)) << c.answer.body;
    EXPECT_EQ(polls().size(), 1u) << c.answer.body;
    EXPECT_EQ(ms.requests_to("/user/authenticate").size(), 0u) << c.answer.body;
  }
  EXPECT_FALSE(std::filesystem::exists(t.state()->accounts_path()));
  EXPECT_TRUE(qvtest::stored_users(kUuid).empty());

  script({{200, "not json", "text/plain"}});
  auto network = finish(code(900, 1));
  ASSERT_FALSE(network);
  EXPECT_TRUE(network.error().starts_with("Network error: error decoding response body: ")) << network.error();
}

TEST_F(DeviceCode, CancelDuringAWaitEndsWithinAStep) {
  script({{400, kPending}});
  std::optional<std::chrono::milliseconds> cancelled_at;
  clock->on_sleep = [&](std::chrono::milliseconds elapsed) {
    if (!cancelled_at && elapsed >= 2600ms) {
      cancelled_at = elapsed;
      EXPECT_EQ(t.call("login_cancel"), Json(nullptr));
    }
  };
  auto r = finish(code(900, 1));
  EXPECT_EQ(r, std::unexpected(std::string("Login cancelled.")));
  EXPECT_EQ(polls(), (std::vector<std::chrono::milliseconds>{1s, 2s}));
  ASSERT_TRUE(cancelled_at);
  EXPECT_LE(clock->elapsed() - *cancelled_at, 250ms);
}

TEST_F(DeviceCode, LeftoverCancelStopsAFinishWithoutAFreshStart) {
  script({{400, kPending}, {200, kToken}});
  EXPECT_EQ(t.call("login_cancel"), Json(nullptr));
  EXPECT_EQ(finish(code(900, 1)), std::unexpected(std::string("Login cancelled.")));
  EXPECT_TRUE(polls().empty());
  EXPECT_EQ(clock->elapsed(), 0ms);

  ASSERT_TRUE(t.call("login_start"));
  auto r = finish(code(900, 1));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(polls().size(), 2u);
}

TEST_F(DeviceCode, HugeValuesNeitherWrapNorPollAtOnce) {
  script({{400, kPending}, {200, kToken}});
  auto never = finish(code(60, UINT64_MAX));  // the first poll would come after the deadline
  EXPECT_EQ(never, std::unexpected(std::string("The login code expired. Please try again.")));
  EXPECT_TRUE(polls().empty());
  EXPECT_LE(clock->elapsed(), 60s + 250ms);

  auto begun = clock->elapsed();
  auto r = finish(code(UINT64_MAX, 1));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(polls(), (std::vector<std::chrono::milliseconds>{begun + 1s, begun + 2s}));
}

TEST_F(DeviceCode, CancelEndsAWaitingSignInView) {
  qv::LoginChannel channel;
  t.auth()->pending_login.set(qv::PendingLogin{"login-view", channel.sender()});
  EXPECT_EQ(t.call("login_cancel"), Json(nullptr));
  EXPECT_EQ(channel.wait(), std::unexpected(qv::error_msg("Login cancelled.")));
  EXPECT_FALSE(t.auth()->pending_login.lock()->has_value());
  EXPECT_TRUE(t.auth()->login_cancel_flag);
  EXPECT_EQ(t.call("login_cancel"), Json(nullptr));  // nothing pending: only the flag
}

TEST_F(DeviceCode, CancelEndsARequestInFlight) {
  // Each server drips its answer for ever, above the client's speed floor: only a stop ends it.
  struct Case {
    const char* command;
    const char* dripping;
  } cases[] = {
      {"login_start", FakeMicrosoft::kDevicePath},
      {"login_finish", FakeMicrosoft::kTokenPath},
      {"login_finish", "/user/authenticate"},  // the completion's first request
  };
  std::size_t drips = 0;
  for (const auto& c : cases) {
    script({{200, kToken}});
    ms.drip("POST", c.dripping);
    Json args = std::string(c.command) == "login_finish" ? Json{{"code", code(900, 1)}} : Json::object();
    auto run = std::async(std::launch::async, [&] { return t.call(c.command, args); });
    ASSERT_TRUE(ms.wait_dripping(++drips)) << c.dripping;
    EXPECT_EQ(t.call("login_cancel"), Json(nullptr));
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready) << c.dripping;
    EXPECT_EQ(run.get(), std::unexpected(std::string("Login cancelled."))) << c.dripping;
    ms.reset();
    ASSERT_TRUE(t.call("login_start"));  // clears the cancel for the next case
  }
  EXPECT_FALSE(std::filesystem::exists(t.state()->accounts_path()));
  EXPECT_TRUE(qvtest::stored_users(kUuid).empty());
}

TEST_F(DeviceCode, TaskStopEndsAPollInFlight) {
  ms.drip("POST", FakeMicrosoft::kTokenPath);
  std::stop_source stop;
  auto run = std::async(std::launch::async, [&] {
    return qv::login_finish(qv::auth_context(*t.app), qv::read_device_code(code(900, 1)), stop.get_token());
  });
  ASSERT_TRUE(ms.wait_dripping());
  stop.request_stop();
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(run.get(), std::unexpected(qv::error_msg("Login cancelled.")));
  EXPECT_TRUE(t.auth()->sign_in_stops.lock()->empty());  // nothing of the ended sign-in stays
}
