// The Modrinth client: how addresses, query strings and bodies are formed, which answers
// fail and with which exact texts, and how the mod records read.
#include <gtest/gtest.h>

#include <thread>

#include "content/catalogue_records.hpp"
#include "net/modrinth.hpp"
#include "support/fake_server.hpp"

using namespace qv;
using namespace qvtest;

namespace {

// Members are built in declaration order, so the server already has its URL when the client is
// built on it.
struct ClientTest : ::testing::Test {
  FakeServer server;
  HttpClient http = *HttpClient::create();
  modrinth::Client client{http, server.url() + "/v2"};
  std::string base() const { return server.url() + "/v2"; }
};

TEST_F(ClientTest, QueryPairsAreFormEncodedWithListsAsCompactJson) {
  // Each value is form-encoded: a space becomes '+', '&', '=' and '/' are escaped, é becomes its
  // two UTF-8 bytes %C3%A9, '*', '-', '.' and '_' stay, '~' becomes %7E, and an empty value keeps
  // its '='.
  std::string url = client.url("/search", {{"query", " a b&c=d/é "},
                                           {"facets", modrinth::list_value({"x:y", "1.21.4"})},
                                           {"empty", ""},
                                           {"keep", "*-._~"}});
  EXPECT_EQ(
      url, base() + "/search?query=+a+b%26c%3Dd%2F%C3%A9+&facets=%5B%22x%3Ay%22%2C%221.21.4%22%5D&empty=&keep=*-._%7E");
  // With no pairs the URL has no '?'.
  EXPECT_EQ(client.url("/project/x"), base() + "/project/x");
  // An id stays one path segment; real ids are unchanged.
  EXPECT_EQ(modrinth::segment("AANobbMI"), "AANobbMI");
  // Dots survive but '/', '?', '=' and '#' are escaped, so an id cannot step into another path or
  // start a query or fragment.
  EXPECT_EQ(modrinth::segment("../version?x=1#"), "..%2Fversion%3Fx%3D1%23");
}

// Byte-ordered keys put uppercase before lowercase at every level ("Zed" before "algorithm", "X"
// before "y"), while arrays keep their order ("b" before "a").
TEST_F(ClientTest, PostBodyIsCompactWithKeysInByteOrderAndJsonContentType) {
  server.on("POST", "/v2/version_files/update",
            [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  Json body = {{"hashes", Json::array({"b", "a"})},
               {"algorithm", "sha1"},
               {"loaders", Json::array({"fabric"})},
               {"game_versions", Json::array({"1.21.4"})},
               {"Zed", Json{{"y", 1}, {"X", 2}}}};
  auto r = client.post_body("/version_files/update", body);
  ASSERT_TRUE(r) << r.error().display();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(
      reqs[0].body,
      R"({"Zed":{"X":2,"y":1},"algorithm":"sha1","game_versions":["1.21.4"],"hashes":["b","a"],"loaders":["fabric"]})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
}

// An HTTP error names its status and the full URL, query included; trailing text after the JSON
// fails but trailing whitespace is accepted, and an empty 204 body fails as a decoding error.
TEST_F(ClientTest, FailureTextsAreExactWithNothingAppended) {
  server.serve("/v2/missing", "gone", 404);
  server.serve("/v2/broken", "oops", 503);
  server.serve("/v2/trailing", "{\"id\":\"a\",\"title\":\"t\"} x", 200);
  server.serve("/v2/spaces", "{\"id\":\"a\",\"title\":\"t\"} \n\t ", 200);
  server.serve("/v2/empty", "", 204);
  server.serve("/v2/notjson", "<html>", 200);
  server.serve("/v2/wrongshape", "{\"id\":1,\"title\":\"t\"}", 200);
  struct Case {
    std::string url;
    std::string error;  // empty: reads
  };
  // Port 1 on the loopback stands for an address that can't be reached; the error quotes the URL
  // with its query.
  std::string dead = "http://127.0.0.1:1/v2/x?q=1";
  for (const Case& c : {
           Case{base() + "/missing?q=a+b",
                "Network error: HTTP status client error (404 Not Found) for url (" + base() + "/missing?q=a+b)"},
           Case{base() + "/broken",
                "Network error: HTTP status server error (503 Service Unavailable) for url (" + base() + "/broken)"},
           Case{base() + "/trailing", "Network error: error decoding response body"},
           Case{base() + "/spaces", ""},
           Case{base() + "/empty", "Network error: error decoding response body"},
           Case{base() + "/notjson", "Network error: error decoding response body"},
           Case{base() + "/wrongshape", "Network error: error decoding response body"},
           Case{dead, "Network error: error sending request for url (" + dead + ")"},
       }) {
    // Every body is read as a mod project, so "wrongshape" fails only because its id is a number.
    auto r = client.get(c.url, catalogue::of_kind(catalogue::read_project, catalogue::Kind::Mod));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.url << " " << r.error().display();
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

// The handler waits up to 100 × 20 ms, 2 s, unless released, while this client gives up after 300
// ms; the timeout reads like a failed send.
TEST_F(ClientTest, TheTimeOutCoversTheWholeExchangeWithoutRetry) {
  std::atomic<bool> release{false};
  server.on("GET", "/v2/slow", [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 100 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    res.set_content("{}", "application/json");
  });
  modrinth::Client quick(http, base(), std::chrono::milliseconds(300));
  auto r = quick.get_body(base() + "/slow");
  // Set after the call returns, so the handler stops sleeping and the server can finish the
  // request.
  release = true;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Network error: error sending request for url (" + base() + "/slow)");
  // The server logs a request once it has answered it: wait for that, bounded.
  for (int i = 0; i < 500 && server.count("/v2/slow") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.count("/v2/slow"), 1u);
}

// Decodes text as a mod version without any network call, to test the reading rules alone.
Result<catalogue::Version> version(std::string_view text) {
  return modrinth::Client::decode(text, catalogue::of_kind(catalogue::read_version, catalogue::Kind::Mod));
}

TEST(ModRecords, VersionReadingRules) {
  const std::string file =
      R"({"url":"https://x/a.jar","filename":"a.jar","primary":true,"hashes":{"sha1":"ab"},"size":3})";
  auto with = [&](const std::string& extra) {
    // Builds a valid version around one file; `extra` adds keys just before the closing brace, so
    // a key already present becomes a repeat.
    return R"({"id":"v","project_id":"p","version_number":"1","files":[)" + file + "]" + extra + "}";
  };
  struct Case {
    const char* what;
    std::string text;
    bool reads;
  };
  for (
      const Case& c : {
          // A missing dependencies key reads but a null one doesn't; a dependency needs a type but
          // neither id; an unread key may hold anything, even a negative number; "primary",
          // "files" and a non-null "version_number" are required.
          Case{"no dependencies key", with(""), true},
          Case{"extra keys everywhere", with(R"(,"name":"n","dependencies":[{"dependency_type":"optional","x":1}])"),
               true},
          Case{"a dependency with neither id", with(R"(,"dependencies":[{"dependency_type":"required"}])"), true},
          Case{"null dependencies", with(R"(,"dependencies":null)"), false},
          Case{"dependency without type", with(R"(,"dependencies":[{"project_id":"x"}])"), false},
          Case{"repeated field", with(R"(,"id":"again")"), false},
          Case{"negative number ignored when unread", with(R"(,"downloads":-1)"), true},
          Case{
              "null primary",
              R"({"id":"v","project_id":"p","version_number":"1","files":[{"url":"u","filename":"f","primary":null,"hashes":{}}]})",
              false},
          Case{"no primary",
               R"({"id":"v","project_id":"p","version_number":"1","files":[{"url":"u","filename":"f","hashes":{}}]})",
               false},
          Case{"no files", R"({"id":"v","project_id":"p","version_number":"1"})", false},
          Case{"null version_number", R"({"id":"v","project_id":"p","version_number":null,"files":[]})", false},
      }) {
    auto r = version(c.text);
    EXPECT_EQ(r.has_value(), c.reads) << c.what;
    // Each rejected version reports the same decoding error text.
    if (!c.reads && !r) {
      EXPECT_EQ(r.error().display(), "Network error: error decoding response body") << c.what;
    }
  }
  auto v = version(with(R"(,"dependencies":[{"project_id":"P","version_id":null,"dependency_type":"required"}])"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->files.at(0).hashes.at("sha1"), "ab");
  EXPECT_TRUE(v->files.at(0).primary);
  EXPECT_EQ(v->dependencies.at(0).project_id, "P");
  // A null version_id reads as an empty optional, not as a failure.
  EXPECT_EQ(v->dependencies.at(0).version_id, std::nullopt);
}

TEST(ModRecords, SearchResultNamesAndMapping) {
  auto read = [](std::string_view text) {
    return modrinth::Client::decode(text, catalogue::of_kind(catalogue::read_search_result, catalogue::Kind::Mod));
  };
  const std::string hit =
      R"({"project_id":"AB","slug":"s","title":"T","author":"a","description":"d","downloads":5,"follows":1,"project_type":"mod"})";
  // nextOffset is offset plus the number of hits: 20 + 1 = 21; a hit without an icon or categories
  // gets null and [] on output.
  auto r = read(R"({"hits":[)" + hit + R"(],"total_hits":40,"offset":20,"limit":20})");
  ASSERT_TRUE(r);
  EXPECT_EQ(
      to_compact(catalogue::to_json(*r)),
      R"({"hits":[{"projectId":"AB","slug":"s","title":"T","author":"a","description":"d","iconUrl":null,"downloads":5,"categories":[]}],"total":40,"offset":20,"nextOffset":21})");
  // camelCase is read too; a field under both of its names, or without any, fails.
  EXPECT_TRUE(read(R"({"hits":[],"total":1,"offset":0})"));
  EXPECT_TRUE(read(
      R"({"hits":[{"projectId":"AB","slug":"s","title":"T","author":"a","description":"d","downloads":5,"iconUrl":null}],"total":1,"offset":0})"));
  // Having "total" and "total_hits" at once fails, as does having neither.
  EXPECT_FALSE(read(R"({"hits":[],"total":1,"total_hits":1,"offset":0})"));
  EXPECT_FALSE(read(R"({"hits":[],"offset":0})"));
  // The same holds inside a hit: both id names fail, "downloads" is required and must be an
  // integer, and a negative total fails.
  EXPECT_FALSE(read(
      R"({"hits":[{"projectId":"AB","project_id":"AB","slug":"s","title":"T","author":"a","description":"d","downloads":5}],"total":1,"offset":0})"));
  EXPECT_FALSE(read(
      R"({"hits":[{"project_id":"AB","slug":"s","title":"T","author":"a","description":"d"}],"total":1,"offset":0})"));
  EXPECT_FALSE(read(
      R"({"hits":[{"project_id":"AB","slug":"s","title":"T","author":"a","description":"d","downloads":1.5}],"total":1,"offset":0})"));
  EXPECT_FALSE(read(R"({"hits":[],"total":-1,"offset":0})"));
}

}  // namespace
