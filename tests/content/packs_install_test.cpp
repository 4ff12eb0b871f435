// packs_install: the project and version choice, the pack file and its name, the up-to-date
// rule, an update that renames the file (options.txt, old file, store) and the refusals.
#include <future>

#include "packs_fixture.hpp"

// Versions are written with designated initializers that name only what each case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

namespace {

class PacksInstall : public PacksTest {
 protected:
  std::expected<Json, std::string> install(const std::string& project) {
    return call("packs_install", {{"projectId", project}});
  }
};

TEST_F(PacksInstall, VersionAndFileChoice) {
  struct Case {
    std::string name;
    std::vector<FakePackVersion> versions;
    std::string answer;  // compact answer, or the error
    std::string content;
  };
  for (const Case& c : std::vector<Case>{
           {"the first version for the profile's Minecraft version",
            {{.id = "v3", .game_versions = {"1.20.1"}, .files = {{"old.zip", "old"}}},
             {.id = "v2", .game_versions = {"1.21.4", "1.21.3"}, .files = {{"new.zip", "new"}}},
             {.id = "v1", .game_versions = {"1.21.4"}, .files = {{"older.zip", "older"}}}},
            R"({"title":"T","file":"new.zip","otherVersion":false,"upToDate":false})",
            "new"},
           {"a version without a pack file is dropped; another version is taken",
            {{.id = "v1", .game_versions = {"1.21.4"}, .files = {{"mod.jar", "jar"}}},
             {.id = "v2", .game_versions = {"1.20.1"}, .files = {{"Pack.ZIP", "zip"}}}},
            R"({"title":"T","file":"Pack.ZIP","otherVersion":true,"upToDate":false})",
            "zip"},
           {"the primary .zip before an earlier one",
            {{.id = "v1", .game_versions = {"1.21.4"}, .files = {{"a.zip", "a", false}, {"b.zip", "b", true}}}},
            R"({"title":"T","file":"b.zip","otherVersion":false,"upToDate":false})",
            "b"},
           {"a primary file that is no .zip gives way to the first .zip",
            {{.id = "v1", .game_versions = {"1.21.4"}, .files = {{"a.zip", "a", false}, {"b.txt", "b", true}}}},
            R"({"title":"T","file":"a.zip","otherVersion":false,"upToDate":false})",
            "a"},
           {"a path keeps its last component; any case of .zip",
            {{.id = "v1", .game_versions = {"1.21.4"}, .files = {{"packs\\sub/My Pack.Zip", "p"}}}},
            R"({"title":"T","file":"My Pack.Zip","otherVersion":false,"upToDate":false})",
            "p"},
           {"no .zip anywhere",
            {{.id = "v1", .files = {{"x.jar", "x"}}}, {.id = "v2", .files = {}}},
            "T has no downloadable texture pack.",
            ""},
           {"a .zip followed by .part is no pack file",
            {{.id = "v1", .files = {{"x.zip.part", "x"}}}},
            "T has no downloadable texture pack.",
            ""},
           {"only the extension",
            {{.id = "v1", .files = {{".zip", "x"}}}},
            "Unexpected texture pack file \".zip\".",
            ""},
           {"a hidden name",
            {{.id = "v1", .files = {{"dir/.x.zip", "x"}}}},
            "Unexpected texture pack file \"dir/.x.zip\".",
            ""},
           {"a drive colon",
            {{.id = "v1", .files = {{"C:x.zip", "x"}}}},
            "Unexpected texture pack file \"C:x.zip\".",
            ""},
           {"a control character",
            {{.id = "v1", .files = {{"a\nb.zip", "x"}}}},
            "Unexpected texture pack file \"a\nb.zip\".",
            ""},
       }) {
    fs::remove_all(packs);
    fs::remove(instance / "quorvane-resourcepacks.json");
    modrinth.add_pack_project("PACK", "T", c.versions);
    auto r = install("PACK");
    if (c.content.empty()) {
      EXPECT_EQ(r.error(), c.answer) << c.name;
      EXPECT_TRUE(pack_files().empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(to_compact(*r), c.answer) << c.name;
    const std::string file = (*r)["file"];
    EXPECT_EQ(pack_files(), std::vector<std::string>{file}) << c.name;
    EXPECT_EQ(slurp(packs / file), c.content) << c.name;
  }
  EXPECT_TRUE(app->state()->busy.lock()->empty());
}

TEST_F(PacksInstall, RecordUpToDateAndReinstall) {
  modrinth.add_pack_project(
      "ABCD", "Faithful",
      {{.id = "f2", .version_number = "2.0", .game_versions = {"1.21.4"}, .files = {{"Faithful.zip", "faithful"}}}},
      "https://cdn/f.png");
  // The answer's id, not the argument, names the project from the version list on.
  server.serve("/v2/project/faithful",
               Json{{"id", "ABCD"}, {"title", "Faithful"}, {"icon_url", "https://cdn/f.png"}}.dump());
  auto r = install("faithful");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(modrinth.requests_to("/v2/project/ABCD/version").size(), 1u);
  EXPECT_EQ(modrinth.requests_to("/v2/project/ABCD/version")[0].query, "");
  EXPECT_EQ(pack_store().files.at("Faithful.zip"), (PackMeta{"ABCD", "f2", "2.0", "Faithful", "https://cdn/f.png"}));
  EXPECT_EQ(
      slurp(instance / "quorvane-resourcepacks.json"),
      "{\n  \"files\": {\n    \"Faithful.zip\": {\n      \"projectId\": \"ABCD\",\n      \"versionId\": \"f2\",\n"
      "      \"versionNumber\": \"2.0\",\n      \"title\": \"Faithful\",\n      \"iconUrl\": \"https://cdn/f.png\"\n"
      "    }\n  }\n}");

  server.clear_log();
  r = install("ABCD");
  EXPECT_EQ(to_compact(*r), R"({"title":"Faithful","file":"Faithful.zip","otherVersion":false,"upToDate":true})");
  EXPECT_EQ(modrinth.downloads(), 0u);
  // Deleted by hand: downloaded again.
  fs::remove(packs / "Faithful.zip");
  r = install("ABCD");
  EXPECT_EQ((*r)["upToDate"], false);
  EXPECT_EQ(modrinth.downloads(), 1u);
  EXPECT_EQ(slurp(packs / "Faithful.zip"), "faithful");
}

TEST_F(PacksInstall, AnUpdateWithANewNameRenamesEverywhere) {
  options(
      "fov:0.0\r\nresourcePacks:[\"vanilla\",\"file/A.zip\",\"file/Keep.zip\"]\r\n"
      "incompatibleResourcePacks:[\"file/A.zip\"]\r\nlang:de_de");
  put(packs / "A.zip", "old");
  put(packs / "Keep.zip", "keep");
  pack_record("A.zip", {"PROJ", "p1", "1", "Proj", std::nullopt});
  pack_record("Keep.zip", {"KEEP", "k1", "1", "Keep", std::nullopt});
  modrinth.add_pack_project("PROJ", "Proj", {{.id = "p2", .version_number = "2", .files = {{"B.zip", "new"}}}});
  auto r = install("PROJ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(to_compact(*r), R"({"title":"Proj","file":"B.zip","otherVersion":true,"upToDate":false})");
  EXPECT_EQ(pack_files(), (std::vector<std::string>{"B.zip", "Keep.zip"}));
  // Every line keeps its own end; the last one, which had none, gets one.
  EXPECT_EQ(options_text(),
            "fov:0.0\r\nresourcePacks:[\"vanilla\",\"file/B.zip\",\"file/Keep.zip\"]\r\n"
            "incompatibleResourcePacks:[\"file/B.zip\"]\r\nlang:de_de\n");
  auto s = pack_store();
  EXPECT_EQ(s.files.size(), 2u);
  EXPECT_EQ(s.files.at("B.zip"), (PackMeta{"PROJ", "p2", "2", "Proj", std::nullopt}));

  // The same name: replaced in place, options.txt untouched.
  const std::string before = options_text();
  options(before + "extra:1");
  modrinth.add_pack_project("PROJ", "Proj", {{.id = "p3", .version_number = "3", .files = {{"B.zip", "newer"}}}});
  ASSERT_TRUE(install("PROJ"));
  EXPECT_EQ(options_text(), before + "extra:1");
  EXPECT_EQ(slurp(packs / "B.zip"), "newer");

  // A new name equal to another project's pack takes that file and its entry.
  modrinth.add_pack_project("PROJ", "Proj", {{.id = "p4", .version_number = "4", .files = {{"Keep.zip", "mine"}}}});
  ASSERT_TRUE(install("PROJ"));
  EXPECT_EQ(pack_files(), std::vector<std::string>{"Keep.zip"});
  EXPECT_EQ(pack_store().files.size(), 1u);
  EXPECT_EQ(pack_store().files.at("Keep.zip").projectId, "PROJ");
}

TEST_F(PacksInstall, StoreKeysThatAreNoBareNameNeverReachTheFileSystem) {
  const fs::path outside = instance / "precious.zip";
  put(outside, "precious");
  pack_record("../precious.zip", {"EVIL", "e1", "1", "Evil", std::nullopt});
  modrinth.add_pack_project("EVIL", "Evil", {{.id = "e2", .files = {{"evil.zip", "new"}}}});
  ASSERT_TRUE(install("EVIL"));
  EXPECT_EQ(slurp(outside), "precious");
  EXPECT_EQ(pack_store().files.size(), 1u);
  EXPECT_TRUE(pack_store().files.contains("evil.zip"));
}

TEST_F(PacksInstall, RefusalsAndFailures) {
  modrinth.add_pack_project("MODP", "Some Mod", {{.id = "m1", .files = {{"m.zip", "m"}}}}, std::nullopt, "mod");
  EXPECT_EQ(install("MODP").error(), "Some Mod is not a texture pack.");
  modrinth.add_pack_project("NOTY", "Untyped", {{.id = "n1", .files = {{"n.zip", "n"}}}}, std::nullopt, "");
  EXPECT_TRUE(install("NOTY"));

  EXPECT_EQ(app->call("packs_install", {{"id", "nobody"}, {"projectId", "X"}}).error(), "Profile not found.");
  EXPECT_EQ(install("MISSING").error(), "Network error: HTTP status client error (404 Not Found) for url (" +
                                            modrinth.base() + "/project/MISSING)");
  // An id is one path segment: it cannot reach another path or add a query.
  EXPECT_EQ(install("../search?x=1").error(), "Network error: HTTP status client error (404 Not Found) for url (" +
                                                  modrinth.base() + "/project/..%2Fsearch%3Fx%3D1)");

  // A "sha1" that is not 40 long cannot be the file's; with no other checksum the file is refused.
  modrinth.add_pack_project("SH39", "Short", {{.id = "s1", .files = {{"s.zip", "s", true, std::string(39, 'a')}}}});
  EXPECT_EQ(install("SH39").error(), "Short could not be downloaded: the catalogue gives no checksum for its file.");
  EXPECT_FALSE(fs::exists(packs / "s.zip"));
  modrinth.add_pack_project("BADH", "Bad", {{.id = "b1", .files = {{"b.zip", "b", true, std::string(40, 'a')}}}});
  auto r = install("BADH");
  EXPECT_TRUE(r.error().starts_with("Bad could not be downloaded: ")) << r.error();
  EXPECT_FALSE(fs::exists(packs / "b.zip"));

  mark_running();
  EXPECT_EQ(install("NOTY").error(), "Close the game before changing its texture packs.");
  EXPECT_TRUE(app->state()->busy.lock()->empty());
}

TEST_F(PacksInstall, BusyForTheWholeDownload) {
  std::promise<void> arrived_p, release_p;
  auto arrived = arrived_p.get_future();
  auto release = release_p.get_future().share();
  modrinth.add_pack_project("SLOW", "Slow", {{.id = "w1", .files = {{"slow.zip", "slow"}}}});
  server.on("GET", "/files/w1/0", [&](const httplib::Request&, httplib::Response& res) {
    arrived_p.set_value();
    release.wait_for(std::chrono::seconds(20));
    res.set_content("slow", "application/octet-stream");
  });
  put(packs / "other.zip", "x");
  options("");
  auto running = std::async(std::launch::async, [&] { return install("SLOW"); });
  ASSERT_EQ(arrived.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const std::string wait = "Wait until the profile has finished installing.";
  EXPECT_EQ(install("SLOW").error(), wait);
  EXPECT_EQ(call("packs_remove", {{"file", "other.zip"}}).error(), wait);
  EXPECT_EQ(call("packs_set_active", {{"file", "other.zip"}, {"active", true}}).error(), wait);
  EXPECT_TRUE(call("packs_list"));  // no guard
  release_p.set_value();
  EXPECT_TRUE(running.get());
  EXPECT_TRUE(app->state()->busy.lock()->empty());
}

}  // namespace
