// The account-bound commands (daily reward, friends, cosmetics) against the fake backend: each
// request's method, path, headers and body, the local checks that send nothing, pass-through
// of the backend's answers and the one renewal after a 401.
#include "online/account_calls.hpp"
#include "backend_fixture.hpp"
#include "online/backend.hpp"

using namespace qv;
using namespace qvtest;

namespace {

const std::vector<std::string> kHandshake = {"POST /v1/auth/challenge", "POST /session/minecraft/join",
                                             "POST /v1/auth/verify"};

class AccountCalls : public OnlineTest {
 protected:
  // Every path outside the handshake: a known bearer token gets `reply`, any other 401.
  AccountCalls() {
    backend.fallback([this](const httplib::Request& req, httplib::Response& res) {
      std::string auth = req.get_header_value("Authorization");
      std::lock_guard lk(mutex);
      if (!auth.starts_with("Bearer ") || !valid.contains(auth.substr(7))) {
        res.status = 401;
        return;
      }
      res.status = reply_status;
      if (!reply.empty()) res.set_content(reply, "application/json");
    });
  }
  // The requests after the handshake.
  std::vector<RecordedRequest> calls() const {
    std::vector<RecordedRequest> out;
    for (auto& s : seen())
      if (s.server == "backend" && !s.request.path.starts_with("/v1/auth/")) out.push_back(s.request);
    return out;
  }
  void answer_with(int status, std::string body) {
    std::lock_guard lk(mutex);
    reply_status = status;
    reply = std::move(body);
  }
  int reply_status = 200;
  std::string reply = R"({"ok":true})";
};

}  // namespace

TEST_F(AccountCalls, EachCommandSendsItsRequest) {
  const std::string id36 = "0123abcd-0000-4000-8000-00000000000b";
  const std::string id32 = "0123ABCD00004000800000000000000B";
  struct Case {
    const char* cmd;
    Json args;
    std::string method;
    std::string path;
    std::string body;  // "" when none is sent
  };
  const Case cases[] = {
      {"daily_status", Json::object(), "GET", "/v1/me/daily", ""},
      {"daily_claim", Json::object(), "POST", "/v1/me/daily/claim", ""},
      {"friends_list", Json::object(), "GET", "/v1/me/friends", ""},
      {"friends_request",
       {{"username", " \tNotch_1\xE3\x80\x80 "}},
       "POST",
       "/v1/me/friends/requests",
       R"({"username":"Notch_1"})"},
      {"friends_request", {{"username", "a"}}, "POST", "/v1/me/friends/requests", R"({"username":"a"})"},
      {"friends_request",
       {{"username", "abcdefghijklmnop"}},
       "POST",
       "/v1/me/friends/requests",
       R"({"username":"abcdefghijklmnop"})"},
      {"friends_action",
       {{"kind", "accept"}, {"uuid", id36}},
       "POST",
       "/v1/me/friends/requests/" + id36 + "/accept",
       ""},
      {"friends_action",
       {{"kind", "decline"}, {"uuid", id36}},
       "POST",
       "/v1/me/friends/requests/" + id36 + "/decline",
       ""},
      {"friends_action", {{"kind", "cancel"}, {"uuid", id32}}, "DELETE", "/v1/me/friends/requests/" + id32, ""},
      {"friends_action", {{"kind", "remove"}, {"uuid", id32}}, "DELETE", "/v1/me/friends/" + id32, ""},
      {"cosmetic_equip",
       {{"slot", "cape"}, {"cosmeticId", "cape_galaxy"}},
       "PUT",
       "/v1/me/cosmetics/equipped",
       R"({"cosmeticId":"cape_galaxy","slot":"cape"})"},
      {"cosmetic_equip",
       {{"slot", "companion"}, {"cosmeticId", nullptr}},
       "PUT",
       "/v1/me/cosmetics/equipped",
       R"({"cosmeticId":null,"slot":"companion"})"},
      {"cosmetic_equip", {{"slot", "hat"}}, "PUT", "/v1/me/cosmetics/equipped", R"({"cosmeticId":null,"slot":"hat"})"},
      {"cosmetic_buy", {{"cosmeticId", "x"}}, "POST", "/v1/me/shop/purchase", R"({"cosmeticId":"x"})"},
      {"cosmetic_buy",
       {{"cosmeticId", std::string(64, 'a')}},
       "POST",
       "/v1/me/shop/purchase",
       R"({"cosmeticId":")" + std::string(64, 'a') + R"("})"},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump());
    clear_logs();
    auto r = call(c.cmd, c.args);
    ASSERT_TRUE(r) << r.error();
    auto sent = calls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].path, c.path);
    EXPECT_EQ(sent[0].query, "");
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer session-1");
    EXPECT_EQ(sent[0].header("User-Agent"), kUserAgent);
    // Only a JSON body has a content type; the claim and the actions send none at all.
    if (c.body.empty())
      EXPECT_FALSE(sent[0].headers.contains("Content-Type"));
    else
      EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  }
  // One handshake for all of them.
  EXPECT_EQ(challenges, 1);
}

TEST_F(AccountCalls, LocalChecksSendNothing) {
  struct Case {
    const char* cmd;
    Json args;
    const char* error;
  };
  const std::string hex36 = "0123abcd-0000-4000-8000-00000000000b";
  const Case cases[] = {
      {"friends_request", {{"username", ""}}, kInvalidName},
      {"friends_request", {{"username", " \t "}}, kInvalidName},
      {"friends_request", {{"username", "abcdefghijklmnopq"}}, kInvalidName},
      {"friends_request", {{"username", "Not-ch"}}, kInvalidName},
      {"friends_request", {{"username", "No.tch"}}, kInvalidName},
      {"friends_request", {{"username", "No tch"}}, kInvalidName},
      {"friends_request", {{"username", "J\xC3\xBCrgen"}}, kInvalidName},
      {"friends_action", {{"kind", "accept"}, {"uuid", ""}}, kInvalidPlayerId},
      {"friends_action", {{"kind", "accept"}, {"uuid", "0123g"}}, kInvalidPlayerId},
      {"friends_action", {{"kind", "accept"}, {"uuid", "0123 abcd"}}, kInvalidPlayerId},
      {"friends_action", {{"kind", "remove"}, {"uuid", "../x"}}, kInvalidPlayerId},
      {"friends_action", {{"kind", "remove"}, {"uuid", " " + hex36}}, kInvalidPlayerId},
      {"friends_action", {{"kind", "remove"}, {"uuid", hex36 + "0"}}, kInvalidPlayerId},
      // The id is checked before the kind.
      {"friends_action", {{"kind", "delete"}, {"uuid", "/"}}, kInvalidPlayerId},
      {"friends_action", {{"kind", "Accept"}, {"uuid", hex36}}, kUnknownFriendAction},
      {"friends_action", {{"kind", " accept"}, {"uuid", hex36}}, kUnknownFriendAction},
      {"friends_action", {{"kind", "delete"}, {"uuid", hex36}}, kUnknownFriendAction},
      {"cosmetic_equip", {{"slot", "Cape"}, {"cosmeticId", "x"}}, kUnknownSlot},
      {"cosmetic_equip", {{"slot", "cape "}, {"cosmeticId", "x"}}, kUnknownSlot},
      {"cosmetic_equip", {{"slot", "pet"}, {"cosmeticId", nullptr}}, kUnknownSlot},
      // The slot is checked before the id.
      {"cosmetic_equip", {{"slot", "boots"}, {"cosmeticId", "BAD"}}, kUnknownSlot},
      {"cosmetic_equip", {{"slot", "cape"}, {"cosmeticId", ""}}, kInvalidCosmetic},
      {"cosmetic_equip", {{"slot", "cape"}, {"cosmeticId", "Cape"}}, kInvalidCosmetic},
      {"cosmetic_buy", {{"cosmeticId", std::string(65, 'a')}}, kInvalidCosmetic},
      {"cosmetic_buy", {{"cosmeticId", "cape.galaxy"}}, kInvalidCosmetic},
      {"cosmetic_buy", {{"cosmeticId", "cape galaxy"}}, kInvalidCosmetic},
      {"cosmetic_buy", {{"cosmeticId", "cap\xC3\xA9"}}, kInvalidCosmetic},
      {"cosmetic_buy", {{"cosmeticId", "../me"}}, kInvalidCosmetic},
  };
  for (bool signed_in : {false, true}) {
    start(signed_in ? std::optional(kAliceUuid) : std::nullopt);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.cmd) + " " + c.args.dump() + (signed_in ? " signed in" : " signed out"));
      auto r = call(c.cmd, c.args);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(token_fetches, 0);
  }
  // Without an account a valid request is refused only by the account check.
  start(std::nullopt);
  for (const auto& [cmd, args] :
       std::vector<std::pair<const char*, Json>>{{"daily_status", Json::object()},
                                                 {"daily_claim", Json::object()},
                                                 {"friends_list", Json::object()},
                                                 {"friends_request", {{"username", "Notch"}}},
                                                 {"friends_action", {{"kind", "remove"}, {"uuid", "abc"}}},
                                                 {"cosmetic_equip", {{"slot", "cape"}}},
                                                 {"cosmetic_buy", {{"cosmeticId", "cape_galaxy"}}}})
    EXPECT_EQ(call(cmd, args).error(), kSignInFirst) << cmd;
  EXPECT_TRUE(seen().empty());
}

TEST_F(AccountCalls, AnswersPassThroughUnchanged) {
  start();
  struct Case {
    std::string body;
    std::string page;  // what the page receives, as compact JSON
  };
  const Case cases[] = {
      {R"([3, 1, {"b": 1, "a": [2]}])", R"([3,1,{"a":[2],"b":1}])"},
      {R"("just a text")", R"("just a text")"},
      {"null", "null"},
      {"", "null"},
      {" \n ", "null"},
      {R"({"friends": "not a list", "incoming": 5})", R"({"friends":"not a list","incoming":5})"},
  };
  for (const auto& c : cases) {
    answer_with(200, c.body);
    for (const char* cmd : {"daily_status", "daily_claim", "friends_list"}) {
      auto r = call(cmd);
      ASSERT_TRUE(r) << cmd << ": " << r.error();
      EXPECT_EQ(r->dump(), c.page) << cmd << " " << c.body;
    }
    auto request = call("friends_request", {{"username", "Notch"}});
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->dump(), c.page);
    auto buy = call("cosmetic_buy", {{"cosmeticId", "cape_ocean"}});
    ASSERT_TRUE(buy) << buy.error();
    EXPECT_EQ(buy->dump(), c.page);
    // The action answers null whatever the backend said.
    auto action = call("friends_action", {{"kind", "accept"}, {"uuid", "abc"}});
    ASSERT_TRUE(action) << action.error();
    EXPECT_TRUE(action->is_null());
  }
  // A body too deeply nested is a clear failure, not a crash.
  answer_with(200, std::string(10000, '[') + std::string(10000, ']'));
  auto deep = call("friends_list");
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().starts_with("Invalid data: ")) << deep.error();
}

TEST_F(AccountCalls, ARefusedClaimIsNotRepeated) {
  start();
  answer_with(409, R"({"error":{"message":"You already claimed today's reward."}})");
  EXPECT_EQ(call("daily_claim").error(), "You already claimed today's reward.");
  answer_with(500, R"({"error":"nope"})");
  EXPECT_EQ(call("daily_claim").error(), "The Quorvane servers answered 500 Internal Server Error.");
  answer_with(403, R"({"error":{"message":"Not enough QuorCoins."}})");
  EXPECT_EQ(call("cosmetic_buy", {{"cosmeticId", "cape_royal"}}).error(), "Not enough QuorCoins.");
  EXPECT_EQ(call("friends_action", {{"kind", "remove"}, {"uuid", "abc"}}).error(), "Not enough QuorCoins.");
  auto sent = calls();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].path, "/v1/me/daily/claim");
  EXPECT_EQ(sent[1].path, "/v1/me/daily/claim");
  EXPECT_EQ(challenges, 1);
}

TEST_F(AccountCalls, A401ClaimIsSentOnceMoreAfterOneRenewal) {
  start();
  answer_with(200, R"({"coins":145,"reward":{"bonus":5,"coins":25,"day":7}})");
  ASSERT_TRUE(call("daily_status"));
  {
    std::lock_guard lk(mutex);
    valid.clear();  // the backend forgot the session
  }
  clear_logs();
  auto claim = call("daily_claim");
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_EQ((*claim)["coins"], 145);
  std::vector<std::string> expected = {"POST /v1/me/daily/claim"};
  expected.insert(expected.end(), kHandshake.begin(), kHandshake.end());
  expected.push_back("POST /v1/me/daily/claim");
  EXPECT_EQ(lines(), expected);
  auto sent = calls();
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer session-1");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer session-2");
  for (const auto& s : sent) EXPECT_FALSE(s.headers.contains("Content-Type"));
}
