// The https-or-loopback rule: a table of spellings, and the rule at work on an address
// override and on a redirect hop, through the headless driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/json.hpp"
#include "net/http.hpp"
#include "net/url.hpp"
#include "support/fake_server.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace {

namespace fs = std::filesystem;

struct Case {
  const char* url;
  bool allowed;
  const char* why;
};

TEST(UrlRule, AllowsHttpsAndClearTextOnlyToThisMachine) {
  const Case cases[] = {
      {"https://api.example/v1", true, "https to anywhere"},
      {"HTTPS://API.EXAMPLE/", true, "upper-case scheme"},
      {"https://", false, "https without a host"},
      {"http://example.com/", false, "clear text to another machine"},
      {"http://127.0.0.1:80@evil.example/", false, "user info: the host is evil.example"},
      {"http://127.0.0.1@evil.example/", false, "user name that looks like loopback"},
      {"http://evil.example@127.0.0.1/", true, "user info before a loopback host"},
      {"http://user:pw@localhost:8080/x", true, "user and password before localhost"},
      {"HTTP://127.0.0.1:8080/x", true, "upper-case scheme, loopback"},
      {"http://127.0.0.1/", true, "loopback"},
      {"http://127.255.1.2:9/", true, "anywhere in 127.0.0.0/8"},
      {"http://128.0.0.1/", false, "outside 127.0.0.0/8"},
      {"http://126.255.255.255/", false, "just below 127.0.0.0/8"},
      {"http://localhost/", true, "localhost"},
      {"http://LocalHost:1/", true, "localhost in any case"},
      {"http://localhost./", false, "trailing dot: a name for the resolver"},
      {"http://127.0.0.1./", false, "trailing dot after an address: a name"},
      {"http://localhost.evil.example/", false, "localhost as a label of another name"},
      {"http://127.0.0.1.evil.example/", false, "an address as labels of another name"},
      {"http://[::1]:8080/", true, "IPv6 loopback"},
      {"http://[0:0:0:0:0:0:0:1]/", true, "IPv6 loopback written in full"},
      {"http://[::1%25lo]/", true, "IPv6 loopback with a zone"},
      {"http://[::2]/", false, "another IPv6 address"},
      {"http://[::ffff:8.8.8.8]/", false, "IPv4-mapped remote address"},
      {"http://[::1/", false, "unclosed IPv6 literal"},
      {"http://127.1/", true, "127.1 is 127.0.0.1"},
      {"http://2130706433/", true, "127.0.0.1 as one number"},
      {"http://0x7f.0.0.1/", true, "hexadecimal part"},
      {"http://0177.0.0.1/", true, "octal part"},
      {"http://134744072/", false, "8.8.8.8 as one number"},
      {"http://0x8.8.8.8/", false, "8.8.8.8 with a hexadecimal part"},
      {"http://%31%32%37.0.0.1/", true, "percent-encoded loopback host"},
      {"http://%6cocalhost/", true, "percent-encoded localhost"},
      {"http://%31%32%37.1/", true, "percent-encoded short form, read by the resolver as 127.0.0.1"},
      {"http://%65vil.example/", false, "percent-encoded remote host"},
      {"http://127.0.0.1%2eevil.example/", false, "percent-encoded dot joining an address to a name"},
      {"http://127.0.0.1 /", false, "space in the host"},
      {" http://127.0.0.1/", false, "leading space"},
      {"http://127.0.0.1/a b", false, "space in the path"},
      {"http:127.0.0.1", false, "no authority"},
      {"127.0.0.1/x", false, "no scheme"},
      {"ftp://127.0.0.1/", false, "another scheme"},
      {"file:///etc/passwd", false, "a file address"},
      {"", false, "empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::is_secure_or_loopback_url(c.url), c.allowed) << c.url << ": " << c.why;
  EXPECT_FALSE(qv::is_secure_or_loopback_url(std::string("http://127.0.0.1\0@evil.example/", 31)))
      << "a NUL inside the text";
}

TEST(UrlRule, ParsesAsLibcurlWould) {
  auto p = qv::parse_url("HTTP://user:pw@%31%32%37.0.0.1:8080/a/b?x=1#frag");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->scheme, "http");
  EXPECT_EQ(p->host, "127.0.0.1");
  EXPECT_EQ(p->port, "8080");
  EXPECT_EQ(p->path, "/a/b");
  EXPECT_EQ(p->query, "x=1");
  auto https = qv::parse_url("https://example.com");
  ASSERT_TRUE(https);
  EXPECT_EQ(https->port, "443");
  EXPECT_FALSE(qv::parse_url("ms-app://callback/x"));
  EXPECT_TRUE(qv::parse_url("ms-app://callback/x", true));
  auto bad = qv::parse_url("http://a b/");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());
}

// A redirect hop is checked like the first address: the shared client refuses it before
// anything is sent to it.
TEST(UrlRule, RedirectHopThroughUserInfoIsRefused) {
  const std::string outside_address = qvtest::non_loopback_address();
  ASSERT_FALSE(outside_address.empty()) << "this machine needs an address that is not loopback";
  qvtest::FakeServer outside(outside_address);
  outside.serve("/leak", "secret");
  qvtest::FakeServer local;
  const std::string hop = "http://127.0.0.1:" + std::to_string(outside.port()) + "@" + outside_address + ":" +
                          std::to_string(outside.port()) + "/leak";
  local.on("GET", "/start", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", hop);
  });
  auto http = qv::HttpClient::create();
  ASSERT_TRUE(http);
  qv::HttpRequest req;
  req.url = local.url() + "/start";
  auto r = http->send(req);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("redirected to an address that is not https"), std::string::npos)
      << r.error().display();
  EXPECT_EQ(outside.requests().size(), 0u);
}

// Through the headless driver: an override with user info in front of another machine is
// ignored (and said so), a redirect hop to one is refused; that machine hears nothing.
TEST(UrlRule, HeadlessDriverRefusesUserInfoOverrideAndHop) {
  const std::string outside_address = qvtest::non_loopback_address();
  ASSERT_FALSE(outside_address.empty()) << "this machine needs an address that is not loopback";
  qvtest::FakeServer outside(outside_address);
  outside.fallback([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  const std::string sneaky = "http://127.0.0.1:" + std::to_string(outside.port()) + "@" + outside_address + ":" +
                             std::to_string(outside.port());
  qvtest::FakeServer backend;
  backend.on("GET", "/v1/news", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", sneaky + "/v1/news");
  });
  // The built-in download server is https: a proxy on a closed loopback port keeps the
  // ignored override's fallback off the internet.
  qvtest::TempDir home;
  {
    std::ofstream in(home.path() / "in.jsonl");
    in << qv::Json{{"id", "news"}, {"cmd", "news"}}.dump() << "\n";
    in << qv::Json{{"id", "partners"}, {"cmd", "partner_servers"}}.dump() << "\n";
  }
  std::string cmd = "env XDG_DATA_HOME='" + (home.path() / "data").string() + "' https_proxy=http://127.0.0.1:9 " +
                    "HTTPS_PROXY=http://127.0.0.1:9 QUORVANE_URL_BACKEND='" + backend.url() +
                    "' QUORVANE_URL_DOWNLOADS='" + sneaky + "' '" QV_HEADLESS_PATH "' < '" +
                    (home.path() / "in.jsonl").string() + "' > '" + (home.path() / "out.jsonl").string() + "' 2> '" +
                    (home.path() / "err.txt").string() + "'";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::map<std::string, qv::Json> answers;
  std::ifstream out(home.path() / "out.jsonl");
  for (std::string line; std::getline(out, line);) {
    qv::Json l = qv::Json::parse(line);
    if (l.contains("id")) answers[l["id"]] = l;
  }
  ASSERT_TRUE(answers["news"].contains("err")) << answers["news"].dump();
  EXPECT_EQ(backend.count("/v1/news"), 1u);
  EXPECT_TRUE(answers.contains("partners"));
  EXPECT_EQ(outside.requests().size(), 0u);
  EXPECT_NE(qvtest::slurp(home.path() / "err.txt").find("QUORVANE_URL_DOWNLOADS is ignored"), std::string::npos)
      << qvtest::slurp(home.path() / "err.txt");
}

}  // namespace
