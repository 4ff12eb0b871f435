// packs_search: the filters' reading and checks in their order, the one request, the hit record.
#include "packs_fixture.hpp"

using namespace qv;
using namespace qvtest;

namespace {

using PacksSearch = PacksTest;

std::string enc(const std::string& facets) {
  std::string out;
  for (char c : facets) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '*') {
      out += c;
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    }
  }
  return out;
}

TEST_F(PacksSearch, FacetsIndexAndQueryTable) {
  modrinth.serve_search(Json{{"hits", Json::array()}, {"total_hits", 0}, {"offset", 0}});
  const std::string type = R"(["project_type:resourcepack"])";
  struct Case {
    std::string name;
    Json filters;
    std::uint64_t offset;
    std::string query, facets, index;
  };
  for (
      const Case& c : {
          Case{"nothing chosen", Json::object(), 0, "", "[" + type + "]", "downloads"},
          Case{"spaces only", {{"query", " \t\u3000 "}}, 20, "", "[" + type + "]", "downloads"},
          Case{"a query", {{"query", "  faithful 32 "}}, 0, "faithful+32", "[" + type + "]", "relevance"},
          Case{"an explicit sort wins", {{"sort", "relevance"}}, 0, "", "[" + type + "]", "relevance"},
          Case{
              "everything",
              {{"query", "x"},
               {"sort", "updated"},
               {"thisVersion", true},
               {"resolutions", {"16x", "32x"}},
               {"categories", {"combat", "gui"}},
               {"unknown", 1}},
              40,
              "x",
              "[" + type +
                  R"(,["versions:1.21.4"],["categories:16x","categories:32x"],["categories:combat"],["categories:gui"]])",
              "updated"},
          Case{"duplicates are kept",
               {{"thisVersion", false}, {"resolutions", {"16x", "16x"}}, {"categories", {"gui", "gui"}}},
               0,
               "",
               "[" + type + R"(,["categories:16x","categories:16x"],["categories:gui"],["categories:gui"]])",
               "downloads"},
      }) {
    server.clear_log();
    auto r = call("packs_search", {{"filters", c.filters}, {"offset", c.offset}});
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    auto reqs = modrinth.requests_to("/v2/search");
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0].query, "query=" + c.query + "&facets=" + enc(c.facets) + "&index=" + c.index +
                                 "&limit=20&offset=" + std::to_string(c.offset))
        << c.name;
  }
}

TEST_F(PacksSearch, RefusalsComeInOrderAndSendNothing) {
  struct Case {
    std::string id;
    Json filters;
    std::string error;
  };
  const std::string bad_filters = "invalid args `filters` for command `packs_search`: ";
  for (const Case& c : {
           Case{"", "text", bad_filters + "invalid type: string \"text\", expected struct Filters"},
           Case{"", nullptr, bad_filters + "invalid type: null, expected struct Filters"},
           Case{"", {{"thisVersion", "true"}}, bad_filters + "invalid type: string \"true\", expected a boolean"},
           Case{"", {{"query", nullptr}}, bad_filters + "invalid type: null, expected a string"},
           Case{"", {{"categories", {"gui", 3}}}, bad_filters + "invalid type: integer `3`, expected a string"},
           Case{"", {{"resolutions", "16x"}}, bad_filters + "invalid type: string \"16x\", expected a sequence"},
           // An ill-typed record is refused before the profile is looked up.
           Case{"nobody", {{"sort", 1}}, bad_filters + "invalid type: integer `1`, expected a string"},
           Case{"nobody", {{"sort", "bad"}, {"resolutions", {"1x"}}}, "Profile not found."},
           Case{"", {{"sort", "Relevance"}, {"resolutions", {"1x"}}}, "Unknown sort order."},
           Case{"", {{"sort", " newest"}}, "Unknown sort order."},
           Case{"", {{"resolutions", {"16x", "1x"}}, {"categories", {"nope"}}}, "Unknown resolution filter."},
           Case{"", {{"resolutions", {"gui"}}}, "Unknown resolution filter."},
           Case{"", {{"categories", {"gui", "16x", "nope"}}}, "Unknown filter \"16x\"."},
       }) {
    Json args = {{"filters", c.filters}, {"offset", 0}};
    if (!c.id.empty()) args["id"] = c.id;
    EXPECT_EQ(call("packs_search", args).error(), c.error) << c.filters.dump();
  }
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_TRUE(call("packs_search", {{"offset", 0}}).error().starts_with(bad_filters + "command packs_search missing"));
}

TEST_F(PacksSearch, HitsKeepTwelveKeysAndFailuresAreNetworkErrors) {
  Json bare = {{"project_id", "BARE"}, {"slug", "bare"},     {"title", "Bare"},
               {"author", "a"},        {"description", "d"}, {"downloads", 0}};
  Json camel = FakeModrinth::pack_hit("CAML", "Camel", 5);
  camel.erase("project_id");
  camel["projectId"] = "CAML";
  camel.erase("featured_gallery");
  camel["featuredGallery"] = "https://cdn.example/f.png";
  modrinth.serve_search(Json{{"hits", Json::array({FakeModrinth::pack_hit("AAAA", "Alpha", 1234), bare, camel})},
                             {"total_hits", 57},
                             {"offset", 40},
                             {"limit", 20}});
  auto r = call("packs_search", {{"filters", Json::object()}, {"offset", 0}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      to_compact(*r),
      R"({"hits":[{"projectId":"AAAA","slug":"AAAA-slug","title":"Alpha","author":"someone","description":"Alpha looks nice","iconUrl":"https://cdn.example/AAAA.png","downloads":1234,"categories":["16x","simplistic"],"displayCategories":["simplistic","16x"],"gallery":["https://cdn.example/AAAA-1.png"],"featuredGallery":null,"versions":["1.21.4"]},)"
      R"({"projectId":"BARE","slug":"bare","title":"Bare","author":"a","description":"d","iconUrl":null,"downloads":0,"categories":[],"displayCategories":[],"gallery":[],"featuredGallery":null,"versions":[]},)"
      R"({"projectId":"CAML","slug":"CAML-slug","title":"Camel","author":"someone","description":"Camel looks nice","iconUrl":"https://cdn.example/CAML.png","downloads":5,"categories":["16x","simplistic"],"displayCategories":["simplistic","16x"],"gallery":["https://cdn.example/CAML-1.png"],"featuredGallery":"https://cdn.example/f.png","versions":["1.21.4"]}],"total":57,"offset":40,"nextOffset":43})");

  auto with = [](Json hit, const char* key, Json value) {
    hit[key] = std::move(value);
    return hit;
  };
  Json no_downloads = FakeModrinth::pack_hit("X", "X");
  no_downloads.erase("downloads");
  for (const Json& hit : {no_downloads, with(FakeModrinth::pack_hit("X", "X"), "gallery", nullptr),
                          with(FakeModrinth::pack_hit("X", "X"), "projectId", "X"),
                          with(FakeModrinth::pack_hit("X", "X"), "displayCategories", Json::array())}) {
    modrinth.serve_search(Json{{"hits", Json::array({hit})}, {"total_hits", 1}, {"offset", 0}});
    EXPECT_EQ(call("packs_search", {{"filters", Json::object()}, {"offset", 0}}).error(),
              "Network error: error decoding response body")
        << hit.dump();
  }
  modrinth.serve_search(Json{{"hits", Json::array()}, {"total", 1}, {"total_hits", 1}, {"offset", 0}});
  EXPECT_EQ(call("packs_search", {{"filters", Json::object()}, {"offset", 0}}).error(),
            "Network error: error decoding response body");
  modrinth.serve_search(Json{{"error", "x"}}, 503);
  EXPECT_EQ(call("packs_search", {{"filters", Json::object()}, {"offset", 3}}).error(),
            "Network error: HTTP status server error (503 Service Unavailable) for url (" + modrinth.base() +
                "/search?query=&facets=" + enc(R"([["project_type:resourcepack"]])") +
                "&index=downloads&limit=20&offset=3)");
}

}  // namespace
