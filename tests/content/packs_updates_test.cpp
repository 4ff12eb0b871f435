// packs_updates: which packs are hashed, the one request, and the answer.
#include "core/crypto.hpp"
#include "packs_fixture.hpp"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

namespace {

using PacksUpdates = PacksTest;

std::string sha1_of(const std::string& s) {
  Digest d(Digest::Kind::Sha1);
  d.update(s);
  return d.hex();
}

Json version(const std::string& id, const std::string& number) {
  return Json{{"id", id}, {"version_number", number}, {"files", Json::array()}};
}

TEST_F(PacksUpdates, RequestAndAnswer) {
  put(packs / "Zeta.zip", "zeta");
  put(packs / "alpha.zip", "alpha");
  put(packs / "same.zip", "same");
  put(packs / "Folder" / "pack.mcmeta", "{}");  // a folder is never hashed
  put(packs / "off.zip.disabled", "off");       // no other name is tried
  put(packs / "no-entry.zip", "none");          // no entry: never asked
  put(instance / "outside.zip", "outside");     // a key that is no bare name is never read
  pack_record("Zeta.zip", {"ZETA", "z1", "1", "Zeta", std::nullopt});
  pack_record("alpha.zip", {"ALPH", "a1", "1", "Alpha", std::nullopt});
  pack_record("same.zip", {"SAME", "s1", "1", "Same", std::nullopt});
  pack_record("Folder", {"FOLD", "f1", "1", "Folder", std::nullopt});
  pack_record("off.zip", {"OFFF", "o1", "1", "Off", std::nullopt});
  pack_record("../outside.zip", {"OUTS", "x1", "1", "Out", std::nullopt});
  modrinth.serve_updates(Json{{sha1_of("zeta"), version("z2", "1")},
                              {sha1_of("alpha"), version("a2", "2.0")},
                              {sha1_of("same"), version("s1", "9")},
                              {sha1_of("not asked"), version("n", "1")}});
  auto r = call("packs_updates");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      to_compact(*r),
      R"([{"file":"Zeta.zip","projectId":"ZETA","versionNumber":"1"},{"file":"alpha.zip","projectId":"ALPH","versionNumber":"2.0"}])");
  auto reqs = modrinth.requests_to("/v2/version_files/update");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  const std::string& body = reqs[0].body;
  EXPECT_TRUE(body.starts_with(R"({"algorithm":"sha1","game_versions":["1.21.4"],"hashes":[)")) << body;
  EXPECT_TRUE(body.ends_with(R"(],"loaders":["minecraft"]})")) << body;
  std::set<std::string> hashes;
  const Json sent = Json::parse(body);
  for (const auto& h : sent["hashes"]) hashes.insert(h.get<std::string>());
  EXPECT_EQ(hashes, (std::set<std::string>{sha1_of("zeta"), sha1_of("alpha"), sha1_of("same")}));
}

TEST_F(PacksUpdates, NoRequestWithoutHashesAndFailures) {
  EXPECT_EQ(call("packs_updates").value(), Json::array());
  pack_record("missing.zip", {"MISS", "m1", "1", "Missing", std::nullopt});
  EXPECT_EQ(call("packs_updates").value(), Json::array());
  EXPECT_EQ(server.requests().size(), 0u);
  put(packs / "missing.zip", "here");
  modrinth.serve_updates(Json{{"x", Json{{"id", "1"}}}});  // a record without its required keys
  EXPECT_EQ(call("packs_updates").error(), "Network error: error decoding response body: the answer was not readable");
  modrinth.serve_updates(Json::object(), 500);
  EXPECT_EQ(call("packs_updates").error(),
            "Network error: HTTP status server error (500 Internal Server Error) for url (" + modrinth.base() +
                "/version_files/update)");
  EXPECT_EQ(call("packs_updates", {{"id", "nobody"}}).error(), "Profile not found.");
}

}  // namespace
