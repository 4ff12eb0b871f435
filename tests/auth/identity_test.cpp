// Microsoft identity requests: form bodies, answer records and refusal messages.
#include <gtest/gtest.h>

#include <fstream>

#include "auth/identity.hpp"
#include "fake_microsoft.hpp"
#include "launch/discord.hpp"
#include "net/http.hpp"

using qv::Json;
using qvtest::Answer;
using qvtest::device_code_json;
using qvtest::FakeMicrosoft;

TEST(FormEncode, FollowsTheWhatwgSerializer) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"XboxLive.signin offline_access", "XboxLive.signin+offline_access"},
      {"a~b", "a%7Eb"},
      {"*-._", "*-._"},
      {"AZaz09", "AZaz09"},
      {"a+b=c&d", "a%2Bb%3Dc%26d"},
      {"/:?#[]@!$'(),;", "%2F%3A%3F%23%5B%5D%40%21%24%27%28%29%2C%3B"},
      {"é", "%C3%A9"},
      {std::string("\0\n", 2), "%00%0A"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::form_encode({{"k", c.in}}), "k=" + c.out) << c.in;
    EXPECT_EQ(qv::form_encode({{c.in, "v"}}), c.out + "=v") << c.in;
  }
  EXPECT_EQ(qv::form_encode({{"a", "1"}, {"b", "2 3"}}), "a=1&b=2+3");
}

TEST(IdentityRecords, ReadRulesOfTheAnswers) {
  EXPECT_EQ(qv::read_ms_token(R"({"access_token":"a","refresh_token":null,"x":1})")->refresh_token, std::nullopt);
  EXPECT_EQ(qv::read_ms_token(R"({"access_token":"a","refresh_token":"r"})")->refresh_token, "r");
  EXPECT_FALSE(qv::read_ms_token(R"({"access_token":"a","access_token":"b"})"));
  EXPECT_FALSE(qv::read_ms_token(R"({"refresh_token":"r"})"));
  EXPECT_FALSE(qv::read_ms_token(R"({"access_token":5})"));
  EXPECT_FALSE(qv::read_ms_token("<html>"));

  EXPECT_EQ(qv::read_ms_error(R"({"error":"e"})")->shown(), "e");
  EXPECT_EQ(qv::read_ms_error(R"({"error":"e","error_description":""})")->shown(), "");
  EXPECT_EQ(qv::read_ms_error(R"({"error":"e","error_description":null})")->shown(), "e");
  EXPECT_FALSE(qv::read_ms_error(R"({"error_description":"d"})"));

  auto code = qv::read_raw_device_code(device_code_json("d", 900, 5).dump());
  ASSERT_TRUE(code);
  EXPECT_EQ(code->device_code, "d");
  EXPECT_EQ(code->user_code, "ABCD-EFGH");
  EXPECT_EQ(code->verification_uri, "https://www.microsoft.com/link");
  EXPECT_EQ(code->expires_in, 900u);
  EXPECT_EQ(code->interval, 5u);
  EXPECT_FALSE(qv::read_raw_device_code(device_code_json("d", 900, -1).dump()));
  EXPECT_FALSE(qv::read_raw_device_code(device_code_json("d", 900, 5.0).dump()));
  Json missing = device_code_json();
  missing.erase("expires_in");
  EXPECT_FALSE(qv::read_raw_device_code(missing.dump()));
}

class IdentityRequests : public ::testing::Test {
 protected:
  FakeMicrosoft ms;
  qv::HttpClient http = *qv::HttpClient::create();
  std::string login = ms.server.url();
};

TEST_F(IdentityRequests, BodiesAndHeadersOfTheFourRequests) {
  ASSERT_TRUE(qv::request_device_code(http, login));
  ASSERT_TRUE(qv::poll_device_token(http, login, "dev~code"));
  ASSERT_TRUE(qv::exchange_login_code(http, login, "https://backend.test", "the code", "verifier~1"));
  ASSERT_TRUE(qv::refresh_ms_token(http, login, "refresh/token"));
  auto device = ms.requests_to(FakeMicrosoft::kDevicePath);
  auto token = ms.requests_to(FakeMicrosoft::kTokenPath);
  ASSERT_EQ(device.size(), 1u);
  ASSERT_EQ(token.size(), 3u);
  const std::string id(qv::OAUTH_CLIENT_ID);
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(device[0].body, "client_id=" + id + "&scope=XboxLive.signin+offline_access");
  EXPECT_EQ(token[0].body, "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=" + id +
                               "&device_code=dev%7Ecode");
  EXPECT_EQ(token[1].body, "grant_type=authorization_code&client_id=" + id +
                               "&code=the+code&redirect_uri=https%3A%2F%2Fbackend.test%2Fauth%2Fmicrosoft%2Fcallback"
                               "&code_verifier=verifier%7E1&scope=XboxLive.signin+offline_access");
  EXPECT_EQ(token[2].body, "grant_type=refresh_token&client_id=" + id +
                               "&refresh_token=refresh%2Ftoken&scope=XboxLive.signin+offline_access");
  for (const auto& r : {device[0], token[0], token[1], token[2]}) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.header("User-Agent"), http.options().user_agent);
  }
}

TEST_F(IdentityRequests, RefusalsBecomeTheirMessages) {
  struct Case {
    Answer answer;
    std::string device;    // request_device_code
    std::string exchange;  // exchange_login_code
  } cases[] = {
      {{400, R"({"error":"invalid_client"})"},
       "Microsoft refused the login request: invalid_client",
       "Microsoft login failed. invalid_client"},
      {{400, R"({"error":"invalid_client","error_description":"Bad id."})"},
       "Microsoft refused the login request: Bad id.",
       "Microsoft login failed. Bad id."},
      {{400, R"({"error":"x","error_description":""})"},
       "Microsoft refused the login request: ",
       "Microsoft login failed."},
      {{400, R"({"error":"x","error_description":"Trailing.\n  "})"},
       "Microsoft refused the login request: Trailing.\n  ",
       "Microsoft login failed. Trailing."},
      {{500, "", "text/plain"}, "Microsoft refused the login request: unknown error", "Microsoft login failed."},
      {{503, "<html>busy</html>", "text/html"},
       "Microsoft refused the login request: unknown error",
       "Microsoft login failed."},
      {{400, R"({"message":"no error key"})"},
       "Microsoft refused the login request: unknown error",
       "Microsoft login failed."},
  };
  for (const auto& c : cases) {
    ms.answer("POST", FakeMicrosoft::kDevicePath, c.answer);
    ms.answer("POST", FakeMicrosoft::kTokenPath, c.answer);
    auto d = qv::request_device_code(http, login);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind, qv::ErrorKind::Msg);
    EXPECT_EQ(d.error().display(), c.device) << c.answer.body;
    auto e = qv::exchange_login_code(http, login, "https://backend.test", "c", "v");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, qv::ErrorKind::Msg);
    EXPECT_EQ(e.error().display(), c.exchange) << c.answer.body;
    auto r = qv::refresh_ms_token(http, login, "r");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), qv::kMsLoginExpired) << c.answer.body;
  }
}

TEST_F(IdentityRequests, UnreadableSuccessAndTransportFailuresAreNetworkErrors) {
  ms.answer("POST", FakeMicrosoft::kDevicePath, {200, device_code_json("d", 900, -1).dump()});
  ms.queue_token({200, R"({"refresh_token":"r"})"});
  auto d = qv::request_device_code(http, login);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, qv::ErrorKind::Http);
  EXPECT_TRUE(d.error().display().starts_with("Network error: error decoding response body: ")) << d.error().display();
  for (auto r : {qv::refresh_ms_token(http, login, "r"), qv::exchange_login_code(http, login, "b", "c", "v")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, qv::ErrorKind::Http);
  }
  auto poll = qv::poll_device_token(http, login, "d");
  ASSERT_FALSE(poll);
  EXPECT_EQ(poll.error().kind, qv::ErrorKind::Http);

  std::string gone;
  {
    qvtest::FakeServer closed;  // its port is closed once it is gone
    gone = closed.url();
  }
  auto t = qv::refresh_ms_token(http, gone, "r");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind, qv::ErrorKind::Http);
  EXPECT_TRUE(t.error().display().starts_with("Network error: error sending request for url (" + gone))
      << t.error().display();
}

TEST_F(IdentityRequests, PollOutcomes) {
  ms.queue_token({400, R"({"error":"authorization_pending"})"});
  ms.queue_token({400, "plain text"});
  ms.queue_token({200, R"({"access_token":"a"})"});
  auto pending = qv::poll_device_token(http, login, "d");
  ASSERT_TRUE(pending);
  ASSERT_TRUE(std::holds_alternative<qv::MsError>(*pending));
  EXPECT_EQ(std::get<qv::MsError>(*pending).error, "authorization_pending");
  auto plain = qv::poll_device_token(http, login, "d");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(std::holds_alternative<qv::NotMsError>(*plain));
  auto token = qv::poll_device_token(http, login, "d");
  ASSERT_TRUE(token);
  ASSERT_TRUE(std::holds_alternative<qv::MsToken>(*token));
  EXPECT_EQ(std::get<qv::MsToken>(*token).refresh_token, std::nullopt);
}

TEST_F(IdentityRequests, TokenAnswersWithUnusableTokensAreRefused) {
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"access_token":"ms-access\n1","refresh_token":"r"})", qv::kMsUnusableToken},
      {R"({"access_token":"","refresh_token":"r"})", qv::kMsUnusableToken},
      {R"({"access_token":"a","refresh_token":"ms-re\u0000fresh"})", qv::kMsUnusableRefreshToken},
      {R"({"access_token":"a","refresh_token":""})", qv::kMsUnusableRefreshToken},
      {R"({"access_token":"a","refresh_token":"r\u00e9"})", qv::kMsUnusableRefreshToken},
  };
  for (const auto& c : cases) {
    ms.answer("POST", FakeMicrosoft::kTokenPath, {200, c.body});
    for (auto r : {qv::refresh_ms_token(http, login, "r"), qv::exchange_login_code(http, login, "b", "c", "v")}) {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), qv::error_msg(c.message)) << c.body;
    }
    auto poll = qv::poll_device_token(http, login, "d");
    ASSERT_FALSE(poll) << c.body;
    EXPECT_EQ(poll.error(), qv::error_msg(c.message)) << c.body;
  }
}

TEST(ApplicationIds, ComeFromTheBuiltInConfiguration) {
  std::ifstream f(QV_APP_CONF_PATH);
  Json conf = Json::parse(f);
  EXPECT_EQ(conf["applicationIds"]["microsoft"], std::string(qv::OAUTH_CLIENT_ID));
  EXPECT_EQ(conf["applicationIds"]["discord"], std::string(qv::kDiscordAppId));
}
