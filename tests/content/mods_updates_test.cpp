// mods_updates: which files are hashed, the one request, and the answer.
#include "core/crypto.hpp"
#include "mods_fixture.hpp"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

namespace {

using ModsUpdates = ModsTest;

std::string sha1_of(const std::string& s) {
  Digest d(Digest::Kind::Sha1);
  d.update(s);
  return d.hex();
}

Json version(const std::string& id, const std::string& project, const std::string& number) {
  return Json{{"id", id}, {"project_id", project}, {"version_number", number}, {"files", Json::array()}};
}

TEST_F(ModsUpdates, RequestAndAnswer) {
  put(mods / "Zeta.jar", "zeta");             // enabled
  put(mods / "alpha.jar.disabled", "alpha");  // only switched off: hashed, named by its enabled form
  put(mods / "both.jar", "both-on");          // both forms: the enabled one is hashed
  put(mods / "both.jar.disabled", "both-off");
  put(mods / "same.jar", "same");    // current version
  put(mods / "twin-a.jar", "twin");  // identical contents: the greater name wins
  put(mods / "twin-b.jar", "twin");
  put(mods / "fabric-api-0.1.jar", "api");   // no entry: never asked
  put(instance / "outside.jar", "outside");  // a key that is no plain name is never read
  record("Zeta.jar", {"ZETA", "z1", "1", "Zeta", std::nullopt, false});
  record("alpha.jar", {"ALPH", "a1", "1", "Alpha", std::nullopt, false});
  record("both.jar", {"BOTH", "b1", "1", "Both", std::nullopt, false});
  record("same.jar", {"SAME", "s1", "1", "Same", std::nullopt, false});
  record("twin-a.jar", {"TWNA", "t1", "1", "A", std::nullopt, false});
  record("twin-b.jar", {"TWNB", "t1", "1", "B", std::nullopt, false});
  record("missing.jar", {"MISS", "m1", "1", "Missing", std::nullopt, false});
  record("../outside.jar", {"OUTS", "o1", "1", "Out", std::nullopt, false});

  modrinth.serve_updates(Json{{sha1_of("zeta"), version("z2", "other-id", "1")},  // same number, other id: update
                              {sha1_of("alpha"), version("a2", "ALPH", "2.0")},
                              {sha1_of("both-on"), version("b2", "BOTH", "3.0")},
                              {sha1_of("same"), version("s1", "SAME", "9")},
                              {sha1_of("twin"), version("t2", "TWN", "4.0")},
                              {sha1_of("not asked"), version("x", "X", "1")}});
  auto r = call("mods_updates");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      to_compact(*r),
      R"([{"file":"Zeta.jar","projectId":"ZETA","versionNumber":"1"},{"file":"alpha.jar","projectId":"ALPH","versionNumber":"2.0"},)"
      R"({"file":"both.jar","projectId":"BOTH","versionNumber":"3.0"},{"file":"twin-b.jar","projectId":"TWNB","versionNumber":"4.0"}])");

  auto reqs = modrinth.requests_to("/v2/version_files/update");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  Json body = Json::parse(reqs[0].body);
  std::set<std::string> hashes;
  for (const auto& h : body["hashes"]) hashes.insert(h.get<std::string>());
  EXPECT_EQ(hashes, (std::set<std::string>{sha1_of("zeta"), sha1_of("alpha"), sha1_of("both-on"), sha1_of("same"),
                                           sha1_of("twin")}));
  EXPECT_EQ(body["hashes"].size(), 5u);
  std::string rest = reqs[0].body.substr(0, reqs[0].body.find("\"hashes\""));
  EXPECT_EQ(rest, R"({"algorithm":"sha1","game_versions":["1.21.4"],)");
  EXPECT_TRUE(reqs[0].body.ends_with(R"(],"loaders":["fabric"]})")) << reqs[0].body;
  // Nothing was changed.
  EXPECT_EQ(store().files.size(), 8u);
}

TEST_F(ModsUpdates, NoRequestWithoutHashesAndFailures) {
  EXPECT_EQ(call("mods_updates").value(), Json::array());
  record("missing.jar", {"MISS", "m1", "1", "Missing", std::nullopt, false});
  EXPECT_EQ(call("mods_updates").value(), Json::array());
  EXPECT_EQ(server.requests().size(), 0u);

  put(mods / "missing.jar", "now here");
  modrinth.serve_updates(Json::object());
  EXPECT_EQ(call("mods_updates").value(), Json::array());
  modrinth.serve_updates(Json{{"error", "not_found"}}, 404);
  EXPECT_EQ(call("mods_updates").error(), "Network error: HTTP status client error (404 Not Found) for url (" +
                                              modrinth.base() + "/version_files/update)");
  modrinth.serve_updates(Json::array());
  EXPECT_EQ(call("mods_updates").error(), "Network error: error decoding response body: the answer was not readable");
  EXPECT_EQ(call("mods_updates", {{"id", "nobody"}}).error(), "Profile not found.");
}

}  // namespace
