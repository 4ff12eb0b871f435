// The Xbox Live, XSTS and Minecraft services chain: exact bodies and headers, and its failure table.
#include <gtest/gtest.h>

#include "auth/xbox_chain.hpp"
#include "fake_microsoft.hpp"

using qv::Json;
using qvtest::Answer;
using qvtest::FakeMicrosoft;

class Chain : public ::testing::Test {
 protected:
  FakeMicrosoft ms;
  qv::HttpClient http = *qv::HttpClient::create();
  qv::Endpoints endpoints = ms.endpoints();
  qv::Result<qv::MinecraftLogin> run() { return qv::xbox_minecraft_login(http, endpoints, "ms-access-1"); }
};

TEST_F(Chain, SendsTheFourRequestsInOrderWithExactBodies) {
  auto login = run();
  ASSERT_TRUE(login) << login.error().display();
  EXPECT_EQ(login->access_token, "mc-access-1");
  EXPECT_EQ(login->uuid, "0f3c2b8a9d4e4f6a8b7c6d5e4f3a2b1c");
  EXPECT_EQ(login->name, "Steve");
  EXPECT_EQ(login->xuid, "2535400000000001");
  EXPECT_EQ(login->expires_in, 86400u);

  auto all = ms.server.requests();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].path, "/user/authenticate");
  EXPECT_EQ(all[0].body,
            R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=ms-access-1","SiteName":"user.auth.xboxlive.com"},)"
            R"("RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
  EXPECT_EQ(all[1].path, "/xsts/authorize");
  EXPECT_EQ(all[1].body, R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["xbl-user-token"]},)"
                         R"("RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
  EXPECT_EQ(all[2].path, "/authentication/login_with_xbox");
  EXPECT_EQ(all[2].body, R"({"identityToken":"XBL3.0 x=hash-1;xsts-token"})");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(all[i].method, "POST");
    EXPECT_EQ(all[i].header("Content-Type"), "application/json");
    EXPECT_EQ(all[i].header("Authorization"), "");
    EXPECT_EQ(all[i].header("User-Agent"), http.options().user_agent);
  }
  EXPECT_EQ(all[3].method, "GET");
  EXPECT_EQ(all[3].path, "/minecraft/profile");
  EXPECT_EQ(all[3].header("Authorization"), "Bearer mc-access-1");
  EXPECT_EQ(all[3].header("User-Agent"), http.options().user_agent);
}

TEST_F(Chain, XstsRefusalCodes) {
  const std::string no_profile = "This Microsoft account has no Xbox profile. Create one at xbox.com and try again.";
  const std::string adult = "This account needs adult verification on xbox.com.";
  const std::string refused = "Xbox Live refused the login.";
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"XErr":2148916233})", no_profile},
      {R"({"XErr":2148916234})", refused},
      {R"({"XErr":2148916235})", "Xbox Live is not available in your country."},
      {R"({"XErr":2148916236})", adult},
      {R"({"XErr":2148916237})", adult},
      {R"({"XErr":2148916238})", "This is a child account. An adult must add it to a Microsoft family first."},
      {R"({"XErr":2148916239})", refused},
      {R"({"XErr":2148916232})", refused},
      {R"({"XErr":"2148916233"})", refused},
      {R"({"XErr":-2148916233})", refused},
      {R"({"XErr":2148916233.5})", refused},
      {R"({"Message":"none"})", refused},
      {"not json", refused},
      {"", refused},
  };
  for (const auto& c : cases) {
    ms.answer("POST", "/xsts/authorize", {401, c.body});
    auto r = run();
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), qv::error_msg(c.message)) << c.body;
  }
}

TEST_F(Chain, FailureTable) {
  const std::string approval =
      "Minecraft refused this launcher. New Azure apps must be approved by Mojang first "
      "(https://aka.ms/mce-reviewappid).";
  struct Case {
    std::string path;
    Answer answer;
    std::string message;   // empty: a network error
    std::size_t requests;  // requests sent in all
  } cases[] = {
      {"/user/authenticate", {400, R"({"Token":"t"})"}, "Xbox Live login failed.", 1},
      {"/user/authenticate", {599, ""}, "Xbox Live login failed.", 1},
      {"/user/authenticate", {200, R"({"Token":5})"}, "Xbox Live sent no token.", 1},
      {"/user/authenticate", {200, "not json", "text/plain"}, "", 1},
      {"/xsts/authorize", {403, R"({"XErr":2148916233})"}, "Xbox Live login failed.", 2},
      {"/xsts/authorize", {500, ""}, "Xbox Live login failed.", 2},
      {"/xsts/authorize", {200, R"({"DisplayClaims":{"xui":[{"uhs":"h"}]}})"}, "XSTS sent no token.", 2},
      {"/xsts/authorize", {200, R"({"Token":"t","DisplayClaims":{"xui":[]}})"}, "XSTS sent no user hash.", 2},
      {"/xsts/authorize",
       {200, R"({"Token":"t","DisplayClaims":{"xui":[{"xid":"1"}]}})"},
       "XSTS sent no user hash.",
       2},
      {"/xsts/authorize", {200, R"({"Token":"t","DisplayClaims":{"xui":{"uhs":"h"}}})"}, "XSTS sent no user hash.", 2},
      {"/xsts/authorize", {200, R"({"Token":"t"})"}, "XSTS sent no user hash.", 2},
      {"/xsts/authorize", {200, "{"}, "", 2},
      {"/authentication/login_with_xbox", {403, ""}, approval, 3},
      {"/authentication/login_with_xbox", {401, ""}, "Minecraft login failed.", 3},
      {"/authentication/login_with_xbox", {429, ""}, "Minecraft login failed.", 3},
      {"/authentication/login_with_xbox", {200, R"({"expires_in":5})"}, "Minecraft sent no token.", 3},
      {"/authentication/login_with_xbox", {200, "<html>"}, "", 3},
      {"/minecraft/profile", {404, ""}, "This Microsoft account does not own Minecraft: Java Edition.", 4},
      {"/minecraft/profile", {500, ""}, "Could not load the Minecraft profile.", 4},
      {"/minecraft/profile", {401, ""}, "Could not load the Minecraft profile.", 4},
      {"/minecraft/profile", {200, R"({"name":"Steve"})"}, "Profile without UUID.", 4},
      {"/minecraft/profile", {200, R"({"id":"abc","name":null})"}, "Profile without name.", 4},
      {"/minecraft/profile", {200, "[1,"}, "", 4},
      // Values that cannot be passed on or kept are refused like missing ones.
      {"/user/authenticate", {200, R"({"Token":"xbl\ntoken"})"}, "Xbox Live sent an unusable token.", 1},
      {"/user/authenticate", {200, R"({"Token":""})"}, "Xbox Live sent an unusable token.", 1},
      {"/xsts/authorize",
       {200, R"({"Token":"t t","DisplayClaims":{"xui":[{"uhs":"h"}]}})"},
       "XSTS sent an unusable token.",
       2},
      {"/xsts/authorize",
       {200, R"({"Token":"t","DisplayClaims":{"xui":[{"uhs":"h\u0000"}]}})"},
       "XSTS sent an unusable user hash.",
       2},
      {"/authentication/login_with_xbox",
       {200, R"({"access_token":"mc-access\r\n1"})"},
       "Minecraft sent an unusable token.",
       3},
      {"/authentication/login_with_xbox", {200, R"({"access_token":"jéton"})"}, "Minecraft sent an unusable token.", 3},
      {"/minecraft/profile", {200, R"({"id":"abc","name":"Steve"})"}, "Profile with an invalid UUID.", 4},
      {"/minecraft/profile",
       {200, R"({"id":"../../0f3c2b8a9d4e4f6a8b7c6d5e4f3a","name":"Steve"})"},
       "Profile with an invalid UUID.",
       4},
      {"/minecraft/profile",
       {200, R"({"id":"0f3c2b8a9d4e4f6a8b7c6d5e4f3a2b1c\n","name":"Steve"})"},
       "Profile with an invalid UUID.",
       4},
      {"/minecraft/profile",
       {200, R"({"id":"0f3c2b8a9d4e4f6a8b7c6d5e4f3a2b1g","name":"Steve"})"},
       "Profile with an invalid UUID.",
       4},
      {"/minecraft/profile",
       {200, R"({"id":"0f3c2b8a9-d4e-4f6a-8b7c-6d5e4f3a2b1c","name":"Steve"})"},
       "Profile with an invalid UUID.",
       4},
      {"/minecraft/profile",
       {200, R"({"id":"0f3c2b8a9d4e4f6a8b7c6d5e4f3a2b1c","name":"Ste\nve"})"},
       "Profile with an invalid name.",
       4},
      {"/minecraft/profile",
       {200, R"({"id":"0f3c2b8a9d4e4f6a8b7c6d5e4f3a2b1c","name":""})"},
       "Profile with an invalid name.",
       4},
      {"/minecraft/profile",
       {200, R"({"id":"0f3c2b8a9d4e4f6a8b7c6d5e4f3a2b1c","name":"\u202eevetS"})"},
       "Profile with an invalid name.",
       4},
  };
  for (const auto& c : cases) {
    ms.reset();
    std::string method = c.path == "/minecraft/profile" ? "GET" : "POST";
    ms.answer(method, c.path, c.answer);
    auto r = run();
    ASSERT_FALSE(r) << c.path << " " << c.answer.body;
    if (c.message.empty()) {
      EXPECT_EQ(r.error().kind, qv::ErrorKind::Http) << c.path << " " << c.answer.body;
      EXPECT_TRUE(r.error().display().starts_with("Network error: ")) << r.error().display();
    } else {
      EXPECT_EQ(r.error(), qv::error_msg(c.message)) << c.path << " " << c.answer.body;
    }
    EXPECT_EQ(ms.server.requests().size(), c.requests) << c.path << " " << c.answer.body;
    // The bodies of failure answers never reach the message.
    EXPECT_EQ(r.error().display().find("ms-access-1"), std::string::npos);
  }
}

TEST_F(Chain, PassingStatusesOutsideTheFailureRangeAndOptionalMembers) {
  ms.answer("POST", "/xsts/authorize", {203, R"({"Token":"x","DisplayClaims":{"xui":[{"uhs":"h","xid":7}]}})"});
  auto r = run();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->xuid, std::nullopt);
  EXPECT_EQ(ms.requests_to("/authentication/login_with_xbox")[0].body, R"({"identityToken":"XBL3.0 x=h;x"})");
}

TEST_F(Chain, DashedIdsAndPrintableNamesAreKeptExactly) {
  ms.set_profile("0F3C2B8A-9D4E-4F6A-8B7C-6D5E4F3A2B1C", "Zoë Nörd");
  ms.set_xuid("2535\n400");  // an Xbox user id that could not be passed on counts as missing
  auto r = run();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->uuid, "0F3C2B8A-9D4E-4F6A-8B7C-6D5E4F3A2B1C");
  EXPECT_EQ(r->name, "Zoë Nörd");
  EXPECT_EQ(r->xuid, std::nullopt);
}

TEST_F(Chain, MinecraftTokenLifetimeDefaults) {
  struct Case {
    Json expires_in;
    std::uint64_t lifetime;
  } cases[] = {
      {Json(), 86400},    {Json(-5), 86400}, {Json(3600.5), 86400},          {Json("3600"), 86400},
      {Json(3600), 3600}, {Json(0), 0},      {Json(UINT64_MAX), UINT64_MAX},
  };
  for (const auto& c : cases) {
    ms.set_mc_token("mc", c.expires_in);
    auto r = run();
    ASSERT_TRUE(r) << c.expires_in.dump();
    EXPECT_EQ(r->expires_in, c.lifetime) << c.expires_in.dump();
  }
}

TEST_F(Chain, TransportFailureIsANetworkError) {
  {
    qvtest::FakeServer closed;
    endpoints.xbox_user = closed.url();
  }
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, qv::ErrorKind::Http);
  EXPECT_EQ(ms.server.requests().size(), 0u);
}
