// mods_search: the one request it makes, and what it passes on.
#include "mods_fixture.hpp"

using namespace qv;
using namespace qvtest;

namespace {

using ModsSearch = ModsTest;

TEST_F(ModsSearch, QueryStringsForEachKindOfQuery) {
  modrinth.serve_search(Json{{"hits", Json::array()}, {"total_hits", 0}, {"offset", 0}});
  const std::string facets =
      "facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22categories%3Afabric%22%5D%2C%5B%22"
      "versions%3A1.21.4%22%5D%5D";
  struct Case {
    std::string query;
    std::uint64_t offset;
    std::string sent;
  };
  for (const Case& c : {
           Case{"", 0, "query=&" + facets + "&index=downloads&limit=20&offset=0"},
           Case{" \t\u00a0\u3000", 40, "query=&" + facets + "&index=downloads&limit=20&offset=40"},
           Case{"  fast  render &co ", 7, "query=fast++render+%26co&" + facets + "&index=relevance&limit=20&offset=7"},
       }) {
    server.clear_log();
    auto r = call("mods_search", {{"query", c.query}, {"offset", c.offset}});
    ASSERT_TRUE(r) << r.error();
    auto reqs = modrinth.requests_to("/v2/search");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].query, c.sent);
  }
}

TEST_F(ModsSearch, HitsAreMappedAndIncludedModsDropped) {
  Json noicon = FakeModrinth::hit("CCCC", "Plain");
  noicon.erase("icon_url");
  noicon.erase("categories");
  modrinth.serve_search(
      Json{{"hits",
            Json::array({FakeModrinth::hit("P7dR8mSH", "Fabric API", 9), FakeModrinth::hit("AANobbMI", "Sodium", 1234),
                         FakeModrinth::hit("9eGKb6K1", "Simple Voice Chat"), noicon, FakeModrinth::hit("", "No id")})},
           {"total_hits", 512},
           {"offset", 3},
           {"limit", 20}});
  auto r = call("mods_search", {{"query", "x"}, {"offset", 0}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      to_compact(*r),
      R"({"hits":[{"projectId":"AANobbMI","slug":"AANobbMI-slug","title":"Sodium","author":"someone","description":"Sodium does things","iconUrl":"https://cdn.example/AANobbMI.png","downloads":1234,"categories":["fabric","utility"]},)"
      R"({"projectId":"CCCC","slug":"CCCC-slug","title":"Plain","author":"someone","description":"Plain does things","iconUrl":null,"downloads":10,"categories":[]},)"
      R"({"projectId":"","slug":"-slug","title":"No id","author":"someone","description":"No id does things","iconUrl":"https://cdn.example/.png","downloads":10,"categories":["fabric","utility"]}],"total":512,"offset":3,"nextOffset":8})");
}

// The page asks for the next page where the catalogue's page ended: after the hits it sent,
// the included mods it left out among them. An answer of more hits than a page never reaches
// the page whole.
TEST_F(ModsSearch, PagingFollowsTheHitsTheCatalogueSent) {
  Json hits = Json::array({FakeModrinth::hit("P7dR8mSH", "Fabric API", 9)});
  for (int i = 0; i < 300; ++i) hits.push_back(FakeModrinth::hit("M" + std::to_string(i), "Mod " + std::to_string(i)));
  modrinth.serve_search(Json{{"hits", hits}, {"total_hits", 300000}, {"offset", 40}, {"limit", 20}});
  auto r = call("mods_search", {{"query", ""}, {"offset", 40}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)["hits"].size(), 19u);  // one page of 20, Fabric API left out
  EXPECT_EQ((*r)["hits"][0]["projectId"], "M0");
  EXPECT_EQ((*r)["hits"][18]["projectId"], "M18");
  EXPECT_EQ((*r)["total"], 300000);
  EXPECT_EQ((*r)["offset"], 40);
  EXPECT_EQ((*r)["nextOffset"], 60);
}

TEST_F(ModsSearch, Failures) {
  EXPECT_EQ(call("mods_search", {{"id", "nobody"}, {"query", ""}, {"offset", 0}}).error(), "Profile not found.");
  EXPECT_EQ(server.requests().size(), 0u);

  Json bad = FakeModrinth::hit("AANobbMI", "Sodium");
  bad.erase("downloads");
  modrinth.serve_search(Json{{"hits", Json::array({bad})}, {"total_hits", 1}, {"offset", 0}});
  EXPECT_EQ(call("mods_search", {{"query", ""}, {"offset", 0}}).error(), "Network error: error decoding response body");

  modrinth.serve_search(Json{{"error", "x"}}, 400);
  auto r = call("mods_search", {{"query", "a b"}, {"offset", 0}});
  EXPECT_TRUE(r.error().starts_with("Network error: HTTP status client error (400 Bad Request) for url (" +
                                    modrinth.base() + "/search?query=a+b&facets="))
      << r.error();
  // The shell refuses an ill-typed offset before the body runs.
  server.clear_log();
  EXPECT_FALSE(call("mods_search", {{"query", ""}, {"offset", -1}}));
  EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace
