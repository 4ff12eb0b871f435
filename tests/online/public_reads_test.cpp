// The public reads of the backend: fixed paths, no credentials, answers passed through.
#include "backend_fixture.hpp"

using namespace qv;
using namespace qvtest;

TEST_F(OnlineTest, PublicReadsSendTheirPathAndNoCredentials) {
  start();
  ASSERT_TRUE(call("me"));  // a session is held: the public reads still carry nothing of it
  clear_logs();
  struct Case {
    const char* cmd;
    const char* path;
    const char* query;
  };
  for (const auto& c : {Case{"news", "/v1/news", "limit=6"}, Case{"status", "/v1/status", ""},
                        Case{"cosmetics_catalog", "/v1/cosmetics", ""}}) {
    SCOPED_TRACE(c.cmd);
    backend.serve(c.path, R"({"items":[]})", 200, "application/json");
    clear_logs();
    auto r = call(c.cmd);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Json{{"items", Json::array()}}));
    auto all = seen();
    ASSERT_EQ(all.size(), 1u);
    const auto& req = all[0].request;
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, c.path);
    EXPECT_EQ(req.query, c.query);
    EXPECT_EQ(req.body, "");
    EXPECT_FALSE(req.headers.contains("Authorization"));
    EXPECT_FALSE(req.headers.contains("Content-Type"));
    EXPECT_EQ(req.header("User-Agent"), kUserAgent);
  }
}

TEST_F(OnlineTest, PublicReadsPassAnyJsonThroughAndFailOnStatusOrDecoding) {
  start(std::nullopt);  // no account is needed
  struct Case {
    int status;
    std::string body;
    std::string answer;  // compact JSON of the answer, or the failure text
    bool ok;
  };
  const std::vector<Case> cases = {
      {200, R"({"z":1,"items":[{"title":"b","pinned":true},{"title":"a"}],"a":{"y":null,"x":"é"}})",
       R"({"a":{"x":"é","y":null},"items":[{"pinned":true,"title":"b"},{"title":"a"}],"z":1})", true},
      {200, "[3,1,2]", "[3,1,2]", true},
      {200, R"("down")", R"("down")", true},
      {200, "null", "null", true},
      {201, R"({"items":[]})", R"({"items":[]})", true},
      {302, R"({"moved":false})", R"({"moved":false})", true},
      {204, "", "Network error: error decoding response body: the answer was not readable", false},
      {200, "   ", "Network error: error decoding response body: the answer was not readable", false},
      {200, "<html>", "Network error: error decoding response body: the answer was not readable", false},
      {200, "\"\xc3\x28\"", "Network error: error decoding response body: the answer was not readable", false},
      {200, std::string(100000, '{'), "Network error: error decoding response body: the answer was not readable",
       false},
      {404, R"({"error":{"message":"gone"}})",
       "Network error: HTTP status client error (404 Not Found) for url (" + backend.url() + "/v1/news?limit=6)",
       false},
      {503, "",
       "Network error: HTTP status server error (503 Service Unavailable) for url (" + backend.url() +
           "/v1/news?limit=6)",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 40));
    backend.on("GET", "/v1/news", [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (!c.body.empty()) res.set_content(c.body, "application/json");
    });
    auto r = call("news");
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->dump(), c.answer);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.answer);
    }
  }
}

TEST_F(OnlineTest, PublicReadOfAnUnreachableBackendIsANetworkError) {
  {
    FakeServer gone;
    backend_url_override = gone.url();
  }
  start();
  auto r = call("status");
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().starts_with("Network error: error sending request for url (" + *backend_url_override + "/v1/status)"))
      << r.error();
}

TEST_F(OnlineTest, PublicReadRedirectsAreCheckedHopByHop) {
  const std::string address = non_loopback_address();
  ASSERT_FALSE(address.empty()) << "this test needs an IPv4 address of this machine that is not loopback";
  FakeServer outside(address);
  start(std::nullopt);
  const auto redirect = [](FakeServer& server, const std::string& path, const std::string& to) {
    server.on("GET", path, [to](const httplib::Request&, httplib::Response& res) { res.set_redirect(to); });
  };
  backend.serve("/v1/real-status", R"({"state":"operational"})", 200, "application/json");
  // backend -> outside (clear text, not loopback) -> back to the backend: the outside hop is
  // never asked, even though the chain would end on loopback.
  redirect(outside, "/hop", backend.url() + "/v1/real-status");
  redirect(backend, "/v1/status", outside.url() + "/hop");
  auto refused = call("status");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Network error: error sending request for url (" + backend.url() +
                                 "/v1/status): redirected to an address that is not https");
  EXPECT_TRUE(outside.requests().empty());
  EXPECT_EQ(backend.count("/v1/real-status"), 0u);

  // A chain that stays on loopback is followed.
  redirect(backend, "/v1/status", "/v1/real-status");
  auto followed = call("status");
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(*followed, (Json{{"state", "operational"}}));
}
