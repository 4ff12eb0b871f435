// mods_install: the dependency walk and its answer order, the records it writes, its
// refusals, the busy guard during a slow download, and updates of existing files.
#include <atomic>
#include <future>
#include <regex>
#include <thread>

#include "mods_fixture.hpp"

// Versions are written with designated initializers that name only what each case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

namespace {

using ModsInstall = ModsTest;

Json dep(const char* type, std::optional<std::string> project, std::optional<std::string> version = std::nullopt) {
  Json d = {{"dependency_type", type}, {"file_name", nullptr}};
  d["project_id"] = project ? Json(*project) : Json(nullptr);
  if (version) d["version_id"] = *version;
  return d;
}

std::vector<std::string> titles(const std::expected<Json, std::string>& r) {
  std::vector<std::string> out;
  if (r)
    for (const auto& t : *r) out.push_back(t.get<std::string>());
  return out;
}

TEST_F(ModsInstall, DependencyWalkAnswerOrderAndRecords) {
  modrinth.add_project("AAAA", "Alpha",
                       {{.id = "a1",
                         .version_number = "1.0",
                         .filename = "alpha-1.0.jar",
                         .content = "alpha",
                         .dependencies = Json::array({dep("required", "BBBB"), dep("required", std::nullopt, "c1"),
                                                      dep("optional", "XXXX"), dep("incompatible", "YYYY"),
                                                      dep("required", std::nullopt), dep("required", "P7dR8mSH")})}},
                       "https://cdn/alpha.png");
  modrinth.add_project("BBBB", "Beta",
                       {{.id = "b2",
                         .filename = "beta.jar",
                         .content = "beta",
                         .dependencies = Json::array({dep("required", "AAAA"), dep("required", "EEEE")})},
                        {.id = "b1", .filename = "beta-old.jar", .content = "old"}});
  modrinth.add_project("CCCC", "Gamma",
                       {{.id = "c2", .filename = "gamma-2.jar", .content = "gamma2"},
                        {.id = "c1", .filename = "gamma-1.jar", .content = "gamma1"}});
  modrinth.add_project("EEEE", "Epsilon", {{.id = "e1", .filename = "dir/sub\\eps.jar", .content = "eps"}});

  auto r = call("mods_install", {{"projectId", "AAAA"}});
  ASSERT_TRUE(r) << r.error();
  // The requested mod first, then the last-listed dependency before the earlier ones, each
  // dependency's own dependencies before its parent's earlier ones.
  EXPECT_EQ(titles(r), (std::vector<std::string>{"Alpha", "Gamma", "Beta", "Epsilon"}));
  EXPECT_EQ(mod_files(), (std::vector<std::string>{"alpha-1.0.jar", "beta.jar", "eps.jar", "gamma-2.jar"}));
  EXPECT_EQ(slurp(mods / "gamma-2.jar"), "gamma2");  // a pinned version is not kept: the first offered is
  auto s = store();
  EXPECT_EQ(s.files.at("alpha-1.0.jar"), (ModMeta{"AAAA", "a1", "1.0", "Alpha", "https://cdn/alpha.png", false}));
  EXPECT_EQ(s.files.at("beta.jar"), (ModMeta{"BBBB", "b2", "1.0.0", "Beta", std::nullopt, true}));
  EXPECT_TRUE(s.files.at("eps.jar").dependency);
  EXPECT_TRUE(s.files.at("gamma-2.jar").dependency);
  // The version list asks for the loader and the Minecraft version; only the pinned version is fetched by id.
  auto lists = modrinth.requests_to("/v2/project/AAAA/version");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].query, "loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21.4%22%5D");
  EXPECT_EQ(modrinth.requests_to("/v2/version/c1").size(), 1u);
  EXPECT_EQ(server.count_prefix("/v2/project/XXXX") + server.count_prefix("/v2/project/P7dR8mSH"), 0u);

  // Again: everything is at its chosen version, nothing is downloaded.
  server.clear_log();
  r = call("mods_install", {{"projectId", "AAAA"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(modrinth.downloads(), 0u);

  // Installing a dependency directly at its recorded version changes nothing, so it stays one.
  r = call("mods_install", {{"projectId", "BBBB"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(store().files.at("beta.jar").dependency);

  // A recorded mod whose file was deleted by hand is fetched again, not answered as current.
  fs::remove(mods / "alpha-1.0.jar");
  r = call("mods_install", {{"projectId", "AAAA"}});
  EXPECT_EQ(titles(r), std::vector<std::string>{"Alpha"});
  EXPECT_EQ(slurp(mods / "alpha-1.0.jar"), "alpha");
}

// An update also brings what the new version requires to the catalogue's current versions, and
// a record keeps its dependency mark whichever way it is updated.
TEST_F(ModsInstall, AnUpdateBringsItsDependenciesAlongAndMarksStay) {
  modrinth.add_project("MAIN", "Main",
                       {{.id = "m2",
                         .filename = "main-2.jar",
                         .content = "main2",
                         .dependencies = Json::array({dep("required", "LIBB")})}});
  modrinth.add_project("LIBB", "Lib", {{.id = "l2", .filename = "lib-2.jar", .content = "lib2"}});
  put(mods / "main-1.jar", "main1");
  put(mods / "lib-1.jar", "lib1");
  record("main-1.jar", {"MAIN", "m1", "1", "Main", std::nullopt, false});
  record("lib-1.jar", {"LIBB", "l1", "1", "Lib", std::nullopt, true});

  EXPECT_EQ(titles(call("mods_install", {{"projectId", "MAIN"}})), (std::vector<std::string>{"Main", "Lib"}));
  EXPECT_EQ(mod_files(), (std::vector<std::string>{"lib-2.jar", "main-2.jar"}));
  EXPECT_EQ(store().files.at("lib-2.jar"), (ModMeta{"LIBB", "l2", "1.0.0", "Lib", std::nullopt, true}));
  EXPECT_FALSE(store().files.at("main-2.jar").dependency);

  // "Update" on the dependency itself: it stays a dependency.
  modrinth.add_project("LIBB", "Lib", {{.id = "l3", .filename = "lib-3.jar", .content = "lib3"}});
  EXPECT_EQ(titles(call("mods_install", {{"projectId", "LIBB"}})), std::vector<std::string>{"Lib"});
  EXPECT_EQ(store().files.at("lib-3.jar"), (ModMeta{"LIBB", "l3", "1.0.0", "Lib", std::nullopt, true}));

  // A first install of another mod leaves an installed dependency at its version.
  modrinth.add_project("LIBB", "Lib", {{.id = "l4", .filename = "lib-4.jar", .content = "lib4"}});
  modrinth.add_project(
      "NEWM", "New",
      {{.id = "n1", .filename = "new.jar", .content = "new", .dependencies = Json::array({dep("required", "LIBB")})}});
  EXPECT_EQ(titles(call("mods_install", {{"projectId", "NEWM"}})), std::vector<std::string>{"New"});
  EXPECT_EQ(mod_files(), (std::vector<std::string>{"lib-3.jar", "main-2.jar", "new.jar"}));
}

// A catalogue that names one new dependency after another: the walk stops past its bound with a
// plain text, and the files and records it added are taken back. What was there stays.
TEST_F(ModsInstall, AnEndlessDependencyChainStopsAndTakesBackWhatItAdded) {
  const std::regex version_path("/v2/project/(C[0-9]+)/version");
  const std::regex project_path("/v2/project/(C[0-9]+)");
  const std::regex file_path("/files/(c[0-9]+)");
  server.fallback([&](const httplib::Request& req, httplib::Response& res) {
    std::smatch m;
    if (std::regex_match(req.path, m, version_path)) {
      const std::string n = m[1].str().substr(1);
      FakeModVersion v{.id = "c" + n,
                       .filename = "chain-" + n + ".jar",
                       .content = "chain " + n,
                       .dependencies = Json::array({dep("required", "C" + std::to_string(std::stoi(n) + 1))})};
      res.set_content(Json::array({modrinth.version_json(m[1].str(), v)}).dump(), "application/json");
    } else if (std::regex_match(req.path, m, project_path)) {
      res.set_content(Json{{"id", m[1].str()}, {"title", "Chain " + m[1].str()}}.dump(), "application/json");
    } else if (std::regex_match(req.path, m, file_path)) {
      res.set_content("chain " + m[1].str().substr(1), "application/octet-stream");
    } else {
      res.status = 404;
    }
  });
  put(mods / "keep.jar", "mine");
  record("keep.jar", {"KEEP", "k1", "1", "Keep", std::nullopt, false});

  auto r = call("mods_install", {{"projectId", "C0"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The install was stopped: this mod requires more than 255 other mods.");
  EXPECT_EQ(modrinth.downloads(), 256u);  // the bound, not the catalogue, ended it
  EXPECT_EQ(mod_files(), std::vector<std::string>{"keep.jar"});
  EXPECT_EQ(store().files.size(), 1u);
  EXPECT_TRUE(store().files.contains("keep.jar"));
  EXPECT_TRUE(app->state()->busy.lock()->empty());
}

// Any failure part-way takes back the mods the walk added; an updated mod keeps its new version.
TEST_F(ModsInstall, AFailedWalkTakesBackTheModsItAdded) {
  modrinth.add_project("TOPM", "Top",
                       {{.id = "t2",
                         .filename = "top-2.jar",
                         .content = "top2",
                         .dependencies = Json::array({dep("required", "NOVR"), dep("required", "GOOD")})}});
  modrinth.add_project("GOOD", "Good", {{.id = "g1", .filename = "good.jar", .content = "good"}});
  modrinth.add_project("NOVR", "Nothing", {});
  put(mods / "top-1.jar", "top1");
  record("top-1.jar", {"TOPM", "t1", "1", "Top", std::nullopt, false});

  auto r = call("mods_install", {{"projectId", "TOPM"}});
  EXPECT_EQ(r.error(), "A required mod (NOVR) has no Fabric version for Minecraft 1.21.4.");
  EXPECT_EQ(mod_files(), std::vector<std::string>{"top-2.jar"});
  EXPECT_EQ(store().files.size(), 1u);
  EXPECT_EQ(store().files.at("top-2.jar").versionId, "t2");
}

TEST_F(ModsInstall, Refusals) {
  modrinth.add_project("NOVR", "Nothing", {});
  modrinth.add_project(
      "DEPN", "Needs",
      {{.id = "d1", .filename = "needs.jar", .content = "n", .dependencies = Json::array({dep("required", "NOVR")})}});
  server.serve(
      "/v2/project/NOFL/version",
      Json::array({Json{{"id", "f1"}, {"project_id", "NOFL"}, {"version_number", "1"}, {"files", Json::array()}}})
          .dump());
  server.serve("/v2/project/NOFL", Json{{"id", "NOFL"}, {"title", "Fileless"}}.dump());
  struct Case {
    const char* project;
    std::string error;
  };
  for (const Case& c : {
           Case{"P7dR8mSH", "This mod is already part of Quorvane."},
           Case{"9eGKb6K1", "This mod is already part of Quorvane."},
           Case{"NOVR", "This mod has no Fabric version for Minecraft 1.21.4."},
           Case{"DEPN", "A required mod (NOVR) has no Fabric version for Minecraft 1.21.4."},
           Case{"NOFL", "Fileless has no downloadable file."},
           Case{"GONE", "Network error: HTTP status client error (404 Not Found) for url (" + modrinth.base() +
                            "/project/GONE/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21.4%22%5D)"},
           // An id is one path segment: it cannot reach another path of the catalogue.
           Case{"../search?x=",
                "Network error: HTTP status client error (404 Not Found) for url (" + modrinth.base() +
                    "/project/..%2Fsearch%3Fx%3D/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21.4%22%5D)"},
       }) {
    EXPECT_EQ(call("mods_install", {{"projectId", c.project}}).error(), c.error) << c.project;
  }
  EXPECT_EQ(call("mods_install", {{"id", "nobody"}, {"projectId", "X"}}).error(), "Profile not found.");
  // The busy set is empty again after every failure.
  EXPECT_TRUE(app->state()->busy.lock()->empty());
  mark_running();
  EXPECT_EQ(call("mods_install", {{"projectId", "X"}}).error(), "Close the game before changing its mods.");
}

TEST_F(ModsInstall, CatalogueFileNames) {
  struct Case {
    std::string filename;
    std::optional<std::string> saved;  // none: refused
  };
  int n = 0;
  for (const Case& c : {
           Case{"fabric-api-extra.jar", "modrinth-fabric-api-extra.jar"},
           Case{"Fabric-api-extra.jar", "Fabric-api-extra.jar"},
           Case{"voicechat-addon.jar", "modrinth-voicechat-addon.jar"},
           Case{"a/b\\plain.jar", "plain.jar"},
           Case{"x.JAR", std::nullopt},
           Case{".jar", std::nullopt},
           Case{"dir/.hidden.jar", std::nullopt},
           Case{"mod.zip", std::nullopt},
           Case{"c:x.jar", std::nullopt},
           Case{"bad\nname.jar", std::nullopt},
           // Marks that turn the shown text around are refused like control characters.
           Case{"evil\u202Egpj.jar", std::nullopt},
           Case{"a\u2067b.jar", std::nullopt},
           Case{"a\u200Fb.jar", std::nullopt},
           Case{"next\u0085line.jar", std::nullopt},
           Case{"Über\u00A0mod.jar", "Über\u00A0mod.jar"},
           Case{"trailing/", std::nullopt},
       }) {
    std::string project = "PR" + std::to_string(++n);
    modrinth.add_project(project, "Mod " + std::to_string(n),
                         {{.id = project + "v", .filename = c.filename, .content = "c"}});
    auto r = call("mods_install", {{"projectId", project}});
    if (c.saved) {
      ASSERT_TRUE(r) << c.filename << " " << r.error();
      EXPECT_TRUE(fs::is_regular_file(mods / *c.saved)) << c.filename;
      EXPECT_TRUE(store().files.contains(*c.saved)) << c.filename;
    } else {
      EXPECT_EQ(r.error(), "Unexpected mod file \"" + c.filename + "\".") << c.filename;
    }
  }
}

TEST_F(ModsInstall, AFileNobodyCanCheckIsRefusedAndNonHexNeverMatches) {
  modrinth.leave_out_sha512({"s1", "o1"});
  modrinth.add_project("SHRT", "Short", {{.id = "s1", .filename = "short.jar", .content = "s", .sha1 = "abc"}});
  modrinth.add_project("NONE", "None", {{.id = "o1", .filename = "none.jar", .content = "o", .sha1 = ""}});
  modrinth.add_project("NHEX", "Nonhex",
                       {{.id = "n1", .filename = "nonhex.jar", .content = "n", .sha1 = std::string(40, 'z')}});
  struct Case {
    const char* project;
    std::string error;
  };
  for (const Case& c : {
           Case{"SHRT", "Short could not be downloaded: the catalogue gives no checksum for its file."},
           Case{"NONE", "None could not be downloaded: the catalogue gives no checksum for its file."},
           Case{"NHEX", "Nonhex could not be downloaded: "},
       }) {
    auto r = call("mods_install", {{"projectId", c.project}});
    ASSERT_FALSE(r) << c.project;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
  // Refused before any byte is fetched.
  EXPECT_EQ(server.count("/files/s1") + server.count("/files/o1"), 0u);
  EXPECT_TRUE(mod_files().empty());
  EXPECT_TRUE(store().files.empty());
}

TEST_F(ModsInstall, WithoutASha1TheSha512ChecksTheFile) {
  modrinth.add_project("S512", "Sixty", {{.id = "x1", .filename = "sixty.jar", .content = "sixty", .sha1 = ""}});
  ASSERT_TRUE(call("mods_install", {{"projectId", "S512"}})) << "a file with only a sha512 installs";
  EXPECT_EQ(slurp(mods / "sixty.jar"), "sixty");

  // The same catalogue answer for a file whose bytes are not the ones it was hashed from.
  modrinth.add_project("T512", "Tampered", {{.id = "t1", .filename = "tampered.jar", .content = "good", .sha1 = ""}});
  server.serve("/files/t1", "evil");
  auto r = call("mods_install", {{"projectId", "T512"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Tampered could not be downloaded: ")) << r.error();
  EXPECT_FALSE(fs::exists(mods / "tampered.jar"));
}

TEST_F(ModsInstall, UpdatesOfSwitchedOffAndRenamedFiles) {
  // Another name, switched off: old forms deleted, the new file switched off too.
  modrinth.add_project("RENM", "Renamed", {{.id = "r2", .filename = "renamed-2.jar", .content = "new"}});
  put(mods / "renamed-1.jar.disabled", "old");
  record("renamed-1.jar", {"RENM", "r1", "1", "Renamed", std::nullopt, false});
  // The same name, switched off only: the new version replaces it and stays off.
  modrinth.add_project("SAME", "Same", {{.id = "s2", .filename = "same.jar", .content = "new"}});
  put(mods / "same.jar.disabled", "old");
  record("same.jar", {"SAME", "s1", "1", "Same", std::nullopt, false});
  // The same name, enabled: replaced in place.
  modrinth.add_project("INPL", "Inplace", {{.id = "i2", .filename = "inplace.jar", .content = "new"}});
  put(mods / "inplace.jar", "old");
  record("inplace.jar", {"INPL", "i1", "1", "Inplace", std::nullopt, false});

  for (const char* p : {"RENM", "SAME", "INPL"})
    ASSERT_EQ(call("mods_install", {{"projectId", p}}).value().size(), 1u) << p;
  EXPECT_EQ(mod_files(), (std::vector<std::string>{"inplace.jar", "renamed-2.jar.disabled", "same.jar.disabled"}));
  for (const char* f : {"inplace.jar", "renamed-2.jar.disabled", "same.jar.disabled"})
    EXPECT_EQ(slurp(mods / f), "new") << f;
  auto s = store();
  EXPECT_EQ(s.files.size(), 3u);
  EXPECT_EQ(s.files.at("renamed-2.jar").versionId, "r2");
  EXPECT_EQ(s.files.at("same.jar").versionId, "s2");
}

TEST_F(ModsInstall, AStoreKeyThatIsNoPlainNameNeverReachesTheFileSystem) {
  modrinth.add_project("EVIL", "Evil", {{.id = "e2", .filename = "evil.jar", .content = "new"}});
  const fs::path outside = instance / "keep.jar";
  put(outside, "precious");
  record("../keep.jar", {"EVIL", "e1", "1", "Evil", std::nullopt, false});
  EXPECT_EQ(titles(call("mods_install", {{"projectId", "EVIL"}})), std::vector<std::string>{"Evil"});
  EXPECT_EQ(slurp(outside), "precious");
  EXPECT_EQ(store().files.size(), 1u);
  EXPECT_TRUE(store().files.contains("evil.jar"));
}

TEST_F(ModsInstall, BusyDuringASlowDownloadAndConcurrentStoreChangesKept) {
  std::promise<void> arrived_p, release_p;
  auto arrived = arrived_p.get_future();
  auto release = release_p.get_future().share();
  std::atomic<bool> first{true};
  modrinth.add_project("SLOW", "Slow", {{.id = "w1", .filename = "slow.jar", .content = "slow"}});
  server.on("GET", "/files/w1", [&](const httplib::Request&, httplib::Response& res) {
    if (first.exchange(false)) arrived_p.set_value();
    release.wait_for(std::chrono::seconds(20));
    res.set_content("slow", "application/octet-stream");
  });
  put(mods / "other.jar", "x");
  auto install = std::async(std::launch::async, [&] { return call("mods_install", {{"projectId", "SLOW"}}); });
  ASSERT_EQ(arrived.wait_for(std::chrono::seconds(20)), std::future_status::ready);

  EXPECT_EQ(call("mods_install", {{"projectId", "SLOW"}}).error(), "Wait until the profile has finished installing.");
  EXPECT_EQ(call("mods_remove", {{"file", "other.jar"}}).error(), "Wait until the profile has finished installing.");
  EXPECT_EQ(call("mods_set_enabled", {{"file", "other.jar"}, {"enabled", false}}).error(),
            "Wait until the profile has finished installing.");
  // The list takes no guard; an entry recorded meanwhile survives the install's save.
  EXPECT_TRUE(call("mods_list"));
  record("other.jar", {"OTHR", "o1", "1", "Other", std::nullopt, false});

  release_p.set_value();
  auto r = install.get();
  EXPECT_EQ(titles(r), std::vector<std::string>{"Slow"});
  EXPECT_TRUE(store().files.contains("other.jar"));
  EXPECT_TRUE(store().files.contains("slow.jar"));
  EXPECT_TRUE(app->state()->busy.lock()->empty());
}

}  // namespace

namespace {

TEST_F(ModsInstall, ModFilesComeOnlyOverHttps) {
  Json v = modrinth.version_json("HTTP", {.id = "h1", .filename = "plain.jar", .content = "x"});
  v["files"][0]["url"] = "http://192.0.2.1/plain.jar";
  server.serve("/v2/project/HTTP/version", Json::array({v}).dump());
  server.serve("/v2/project/HTTP", Json{{"id", "HTTP"}, {"title", "Plain"}}.dump());
  auto r = call("mods_install", {{"projectId", "HTTP"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().starts_with("Plain could not be downloaded: Network error: error sending request for url "
                            "(http://192.0.2.1/plain.jar)"))
      << r.error();
  EXPECT_FALSE(fs::exists(mods / "plain.jar"));
}

}  // namespace
