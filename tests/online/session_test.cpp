// The backend session: the handshake, its reuse and renewal, and every failure text of an
// authenticated request, seen through the `me` command against fake servers.
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "backend_fixture.hpp"
#include "online/backend.hpp"

using namespace qv;
using namespace qvtest;
using namespace std::chrono_literals;

namespace {
const std::vector<std::string> kHandshakeAndMe = {"POST /v1/auth/challenge", "POST /session/minecraft/join",
                                                  "POST /v1/auth/verify", "GET /v1/me"};
std::vector<std::string> times(const std::vector<std::string>& lines, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), lines.begin(), lines.end());
  return out;
}
const std::string kExpired = "Your login has expired. Please sign in again.";
}  // namespace

TEST_F(OnlineTest, FirstCallHandshakesInOrderThenReusesTheSession) {
  start();
  auto me = call("me");
  ASSERT_TRUE(me) << me.error();
  // Passed through with the members in key order.
  EXPECT_EQ(me->dump(), R"({"coins":120,"cosmetics":{"equipped":{},"owned":[]},"player":"Alice"})");
  auto all = seen();
  ASSERT_EQ(lines(), kHandshakeAndMe);
  const auto& challenge = all[0].request;
  EXPECT_EQ(challenge.body, "");
  EXPECT_EQ(challenge.header("Content-Type"), "");
  EXPECT_FALSE(challenge.headers.contains("Content-Type"));
  const auto& join = all[1].request;
  EXPECT_EQ(
      join.body,
      R"({"accessToken":"mc-token-Alice","selectedProfile":"0123abcd00004000800000000000000a","serverId":"challenge-1"})");
  EXPECT_EQ(join.header("Content-Type"), "application/json");
  const auto& verify = all[2].request;
  EXPECT_EQ(verify.body, R"({"serverId":"challenge-1","username":"Alice"})");
  EXPECT_EQ(verify.header("Content-Type"), "application/json");
  const auto& get = all[3].request;
  EXPECT_EQ(get.header("Authorization"), "Bearer session-1");
  EXPECT_FALSE(get.headers.contains("Content-Type"));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(all[i].request.headers.contains("Authorization")) << i;
  for (const auto& s : all) EXPECT_EQ(s.request.header("User-Agent"), kUserAgent);

  clear_logs();
  auto again = call("me");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(lines(), std::vector<std::string>{"GET /v1/me"});
  EXPECT_EQ(seen()[0].request.header("Authorization"), "Bearer session-1");
  EXPECT_EQ(token_fetches, 1);

  // Neither token reaches an event or a file of the data folder.
  t->app->tasks.wait_idle();
  for (const auto& [name, payload] : t->shell.events())
    for (const auto& secret : secrets()) EXPECT_EQ(payload.dump().find(secret), std::string::npos) << name;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(t->data_dir())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream f(entry.path());
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (const auto& secret : secrets()) EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
  }
}

TEST_F(OnlineTest, CallsMadeTogetherShareOneHandshake) {
  // A slow challenge keeps the first call inside its handshake while the others arrive.
  backend.on("POST", "/v1/auth/challenge", [this](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(300ms);
    res.set_content(Json{{"serverId", "challenge-" + std::to_string(++challenges)}}.dump(), "application/json");
  });
  start();
  std::vector<std::future<std::expected<Json, std::string>>> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(std::async(std::launch::async, [this] { return call("me"); }));
  for (auto& f : calls) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["player"], "Alice");
  }
  EXPECT_EQ(challenges, 1);
  EXPECT_EQ(mojang.count("/session/minecraft/join"), 1u);
  EXPECT_EQ(backend.count("/v1/me"), 4u);
  // One authenticated request at a time.
  EXPECT_EQ(backend.max_in_flight(), 1);
}

TEST_F(OnlineTest, A401RenewsTheSessionOnce) {
  start();
  ASSERT_TRUE(call("me"));
  {
    std::lock_guard lk(mutex);
    valid.clear();  // the backend forgot every session
  }
  clear_logs();
  auto me = call("me");
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(lines(), (std::vector<std::string>{"GET /v1/me", "POST /v1/auth/challenge", "POST /session/minecraft/join",
                                               "POST /v1/auth/verify", "GET /v1/me"}));
  EXPECT_EQ(seen().back().request.header("Authorization"), "Bearer session-2");
  ASSERT_TRUE(slot()->session);
  EXPECT_EQ(slot()->session->token, "session-2");
}

TEST_F(OnlineTest, Two401sInARowGiveUpAndDropTheSession) {
  backend.on("GET", "/v1/me", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  start();
  EXPECT_EQ(call("me").error(), kLoginNotAccepted);
  EXPECT_EQ(lines(), times(kHandshakeAndMe, 2));
  EXPECT_FALSE(slot()->session);
}

TEST_F(OnlineTest, SessionExpires3000SecondsAfterTheVerifyAnswer) {
  start();
  ASSERT_TRUE(call("me"));
  for (auto [offset, handshakes] : {std::pair{2999s, 1}, {3000s, 2}, {5999s, 2}, {6000s, 3}}) {
    {
      std::lock_guard lk(mutex);
      clock_offset = offset;
    }
    ASSERT_TRUE(call("me"));
    EXPECT_EQ(challenges, handshakes) << offset.count();
  }
  EXPECT_EQ(slot()->session->expires, clock_base + 6000s + kBackendSessionLifetime);
}

TEST_F(OnlineTest, AccountSwitchOpensAnotherSession) {
  start();
  ASSERT_EQ((*call("me"))["player"], "Alice");
  // Switching away and back without a call in between keeps Alice's session.
  make_active(kBobUuid);
  make_active(kAliceUuid);
  ASSERT_TRUE(call("me"));
  EXPECT_EQ(challenges, 1);

  make_active(kBobUuid);
  clear_logs();
  auto bob = call("me");
  ASSERT_TRUE(bob) << bob.error();
  EXPECT_EQ((*bob)["player"], "Bob");
  EXPECT_EQ(lines(), kHandshakeAndMe);
  EXPECT_NE(seen()[1].request.body.find(
                R"("accessToken":"mc-token-Bob","selectedProfile":"0123abcd00004000800000000000000b")"),
            std::string::npos);
  EXPECT_EQ(slot()->session->uuid, kBobUuid);

  // One session at a time: Alice needs a new one.
  make_active(kAliceUuid);
  ASSERT_EQ((*call("me"))["player"], "Alice");
  EXPECT_EQ(challenges, 3);
}

TEST_F(OnlineTest, NoActiveAccountFailsBeforeTheSessionIsLocked) {
  start(std::nullopt);
  // Holding the session lock shows that the call never waits for it.
  std::unique_lock held(slot()->mutex);
  EXPECT_EQ(call("me").error(), kSignInFirst);
  make_active("no-such-account");
  EXPECT_EQ(call("me").error(), kSignInFirst);
  held.unlock();
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(token_fetches, 0);
}

TEST_F(OnlineTest, SignInFailuresPassThroughUnchanged) {
  start();
  token_failure = error_msg("Your Microsoft login has expired. Please sign in again.");
  EXPECT_EQ(call("me").error(), "Your Microsoft login has expired. Please sign in again.");
  token_failure = AppError::http("error sending request for url (https://login.example)");
  EXPECT_EQ(call("me").error(), "Network error: error sending request for url (https://login.example)");
  EXPECT_TRUE(seen().empty());
}

TEST_F(OnlineTest, WithoutASignInTheAccountHasNoUsableLogin) {
  // The start-up wiring until the sign-in hands out Minecraft tokens.
  TestApp app({"quorvane"}, [&] {
    Endpoints e;
    e.backend = backend.url();
    e.session = mojang.url();
    return e;
  }());
  app.shell.main_window = false;
  std::filesystem::create_directories(app.data_dir());
  std::ofstream(app.data_dir() / "accounts.json")
      << Json{{"accounts", Json::array({{{"uuid", kAliceUuid}, {"name", "Alice"}}})}, {"active", kAliceUuid}}.dump();
  ASSERT_TRUE(app.setup());
  EXPECT_EQ(app.call("me").error(), kExpired);
  EXPECT_TRUE(seen().empty());
}

namespace {
using Route = std::function<void(httplib::Response&)>;
Route answer(int status, std::string body, std::string type = "application/json") {
  return [=](httplib::Response& res) {
    res.status = status;
    if (!body.empty()) res.set_content(body, type);
  };
}
}  // namespace

TEST_F(OnlineTest, EveryFailureOfTheHandshakeAndTheCall) {
  struct Case {
    const char* name;
    const char* server;  // "backend" or "mojang"
    const char* method;
    const char* path;
    Route route;
    std::string expected;
    std::vector<std::string> sent;
  };
  const std::vector<std::string> upto_challenge = {"POST /v1/auth/challenge"};
  const std::vector<std::string> upto_join = {"POST /v1/auth/challenge", "POST /session/minecraft/join"};
  const std::vector<std::string> upto_verify = {"POST /v1/auth/challenge", "POST /session/minecraft/join",
                                                "POST /v1/auth/verify"};
  const std::vector<Case> cases = {
      {"challenge refused with a message", "backend", "POST", "/v1/auth/challenge",
       answer(503, R"({"error":{"message":"Down for maintenance","code":"x"}})"), "Down for maintenance",
       upto_challenge},
      {"challenge refused with a page", "backend", "POST", "/v1/auth/challenge",
       answer(503, "<html>busy</html>", "text/html"), "The Quorvane servers answered 503 Service Unavailable.",
       upto_challenge},
      {"challenge not JSON", "backend", "POST", "/v1/auth/challenge", answer(200, "ok", "text/plain"),
       "Network error: error decoding response body: the answer was not readable", upto_challenge},
      {"challenge empty", "backend", "POST", "/v1/auth/challenge", answer(200, ""),
       "Network error: error decoding response body: the answer was not readable", upto_challenge},
      {"challenge number", "backend", "POST", "/v1/auth/challenge", answer(200, R"({"serverId":5})"), kNoChallenge,
       upto_challenge},
      {"challenge array", "backend", "POST", "/v1/auth/challenge", answer(200, R"(["serverId"])"), kNoChallenge,
       upto_challenge},
      {"join forbidden", "mojang", "POST", "/session/minecraft/join", answer(403, R"({"error":"ForbiddenOperation"})"),
       "Mojang did not confirm your session (403 Forbidden). Please try again later.", upto_join},
      {"join unknown status", "mojang", "POST", "/session/minecraft/join", answer(499, ""),
       "Mojang did not confirm your session (499 <unknown status code>). Please try again later.", upto_join},
      {"verify without token", "backend", "POST", "/v1/auth/verify", answer(200, R"({"token":null})"), kNoSession,
       upto_verify},
      {"verify refused, error as text", "backend", "POST", "/v1/auth/verify", answer(401, R"({"error":"nope"})"),
       "The Quorvane servers answered 401 Unauthorized.", upto_verify},
      {"verify not JSON", "backend", "POST", "/v1/auth/verify", answer(200, "{"),
       "Network error: error decoding response body: the answer was not readable", upto_verify},
      {"call refused with an empty message", "backend", "GET", "/v1/me", answer(403, R"({"error":{"message":""}})"), "",
       kHandshakeAndMe},
      {"call refused, message not text", "backend", "GET", "/v1/me", answer(500, R"({"error":{"message":7}})"),
       "The Quorvane servers answered 500 Internal Server Error.", kHandshakeAndMe},
      {"call refused, unknown status", "backend", "GET", "/v1/me", answer(499, ""),
       "The Quorvane servers answered 499 <unknown status code>.", kHandshakeAndMe},
      {"call redirected elsewhere", "backend", "GET", "/v1/me",
       [target = mojang.url() + "/collect"](httplib::Response& res) { res.set_redirect(target, 307); },
       "The Quorvane servers answered 307 Temporary Redirect.", kHandshakeAndMe},
      {"join redirected elsewhere", "mojang", "POST", "/session/minecraft/join",
       [target = backend.url() + "/collect"](httplib::Response& res) { res.set_redirect(target, 308); },
       "Mojang did not confirm your session (308 Permanent Redirect). Please try again later.", upto_join},
      {"call answered with a page", "backend", "GET", "/v1/me", answer(200, "<html></html>", "text/html"),
       "Invalid data: the answer was not readable", kHandshakeAndMe},
      {"call answered with invalid UTF-8", "backend", "GET", "/v1/me", answer(200, "\"\xff\xfe\""),
       "Invalid data: the answer was not readable", kHandshakeAndMe},
      {"call answered too deep", "backend", "GET", "/v1/me", answer(200, std::string(200000, '[')),
       "Invalid data: the answer was not readable", kHandshakeAndMe},
      {"call answered too much", "backend", "GET", "/v1/me", answer(200, "[" + std::string(17u << 20, ' ') + "]"),
       "Network error: error decoding response body: the answer is larger than 16 MiB", kHandshakeAndMe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer& server = std::string(c.server) == "mojang" ? mojang : backend;
    server.on(c.method, c.path, [route = c.route](const httplib::Request&, httplib::Response& res) { route(res); });
    start();
    auto r = call("me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
    EXPECT_EQ(lines(), c.sent);
    for (const auto& secret : secrets()) EXPECT_EQ(r.error().find(secret), std::string::npos) << secret;
    // A failed handshake stores nothing; a stored session outlives a failed call.
    EXPECT_EQ(slot()->session.has_value(), c.sent == kHandshakeAndMe);
    t.reset();
    clear_logs();
    sessions = 0;
    challenges = 0;
    default_routes();
  }
}

TEST_F(OnlineTest, StoppingTheTaskEndsTheHandshake) {
  auto gate = std::make_shared<Gate>();
  backend.on("POST", "/v1/auth/challenge", [gate](const httplib::Request&, httplib::Response& res) {
    gate->hold();
    res.set_content(R"({"serverId":"late"})", "application/json");
  });
  start();
  auto pending = std::async(std::launch::async, [this] { return call("me"); });
  ASSERT_TRUE(gate->wait_arrived(30s));
  EXPECT_TRUE(t->app->tasks.stop("me"));
  // Well before the 12 s time-out of the challenge.
  auto ready = pending.wait_for(8s);
  gate->release();
  ASSERT_EQ(ready, std::future_status::ready);
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Network error: error sending request for url (" + backend.url() +
                           "/v1/auth/challenge): the transfer was stopped");
  EXPECT_FALSE(slot()->session);
}
