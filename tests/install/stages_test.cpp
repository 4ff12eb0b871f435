// The version, libraries and assets stages against the fake mirror: what lands in shared/,
// what is asked of the network, and what the page is told.
#include <gtest/gtest.h>

#include "support/files.hpp"

#include <filesystem>
#include <fstream>

#include "core/crypto.hpp"
#include "install/assets.hpp"
#include "install/fake_mirror.hpp"
#include "install/install.hpp"
#include "install/libraries.hpp"
#include "install/version.hpp"
#include "net/downloader.hpp"
#include "support/test_app.hpp"

using qvtest::put;
using qvtest::slurp;

namespace {

namespace fs = std::filesystem;
using qvtest::FakeMirror;
using qvtest::InstallRun;
using qvtest::ProgressEvent;

// Files beside path whose names start with its name and ".corrupt-".
std::vector<fs::path> quarantined(const fs::path& path) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(path.parent_path(), ec))
    if (e.path().filename().string().starts_with(path.filename().string() + ".corrupt-")) out.push_back(e.path());
  return out;
}

// The reports that are always sent: status lines and completed counts. A count below its
// total (the opening "0 of n" included) may fall to the 50 ms throttle.
std::vector<ProgressEvent> milestones(const std::vector<ProgressEvent>& events) {
  std::vector<ProgressEvent> out;
  for (const auto& e : events)
    if (e.done == e.total) out.push_back(e);
  return out;
}

// Every count report belongs to a downloading line, and counts only grow within a stage.
void expect_counts_in_order(const std::vector<ProgressEvent>& events) {
  for (std::size_t i = 1; i < events.size(); ++i) {
    const auto& e = events[i];
    if (e.total == 0) continue;
    EXPECT_TRUE(e.text.starts_with("Downloading ")) << e;
    const auto& prev = events[i - 1];
    if (prev.stage == e.stage && prev.total == e.total) {
      EXPECT_GT(e.done, prev.done) << e;
    }
  }
}

class StagesTest : public ::testing::Test {
 protected:
  fs::path data() const { return tmp.path() / "data"; }
  fs::path at(const std::string& relative) const { return data() / relative; }

  // version, libraries and assets, in order, stopping at the first failure.
  qv::Result<std::string> install(InstallRun& run, qv::LibrariesOutcome* libraries = nullptr) {
    auto ctx = run.context();
    auto sources = qv::stage_version(ctx);
    if (!sources) return qv::fail(sources.error());
    auto libs = qv::stage_libraries(ctx, *sources);
    if (!libs) return qv::fail(libs.error());
    auto assets = qv::stage_assets(ctx, libs->merged);
    if (assets && libraries) *libraries = std::move(*libs);
    return assets;
  }
  qv::Result<std::string> install(bool repair = false, qv::LibrariesOutcome* libraries = nullptr) {
    InstallRun run(data(), mirror, repair);
    auto r = install(run, libraries);
    last_events = run.events();
    return r;
  }
  std::size_t library_and_client_count() const {
    std::size_t n = 0;
    for (const auto& f : mirror.files_for(qv::host_traits())) n += !f.dest.starts_with("shared/assets/");
    return n;
  }
  std::size_t object_count() const { return mirror.files_for(qv::host_traits()).size() - library_and_client_count(); }

  qvtest::TempDir tmp;
  FakeMirror mirror;
  std::vector<ProgressEvent> last_events;
};

TEST_F(StagesTest, FirstInstallFillsSharedFoldersWithVerifiedFiles) {
  qv::LibrariesOutcome libs;
  auto r = install(false, &libs);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "19");

  const auto expected = mirror.files_for(qv::host_traits());
  for (const auto& f : expected) {
    ASSERT_TRUE(fs::exists(at(f.dest))) << f.dest;
    EXPECT_EQ(qv::sha1_file(at(f.dest)).value(), f.sha1) << f.dest;
    EXPECT_EQ(mirror.server.count(f.url_path), 1u) << f.url_path;
  }
  for (const auto& f : mirror.files)
    if (!f.os.empty() && f.os != qv::host_traits().os_name) {
      EXPECT_FALSE(fs::exists(at(f.dest))) << f.dest;
    }
  // Documents: the vanilla description and the index as served, the Fabric profile in the writer's form.
  EXPECT_EQ(slurp(at(mirror.vanilla_dest())), mirror.vanilla_bytes());
  EXPECT_EQ(slurp(at(mirror.asset_index_dest())), mirror.asset_index_bytes());
  auto fabric = qv::read_version_json(mirror.fabric.dump()).value();
  EXPECT_EQ(slurp(at(mirror.fabric_dest())), qv::version_json_text(fabric));
  // One request per file, the shared asset object included once.
  EXPECT_EQ(mirror.server.requests().size(), 4 + expected.size());
  EXPECT_EQ(object_count(), 5u);

  const auto n = library_and_client_count();
  EXPECT_EQ(milestones(last_events), (std::vector<ProgressEvent>{
                                         {"version", "Loading version info", 0, 0},
                                         {"libraries", "Checking libraries", 0, 0},
                                         {"libraries", "Downloading libraries", n, n},
                                         {"assets", "Checking assets", 0, 0},
                                         {"assets", "Downloading assets", 5, 5},
                                     }));
  expect_counts_in_order(last_events);

  // The merged description and the resolved lists for this platform.
  EXPECT_EQ(libs.merged.id, "fabric-loader-0.16.10-1.21.4");
  EXPECT_FALSE(libs.merged.inheritsFrom);
  EXPECT_EQ(libs.merged.mainClass, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(libs.merged.javaVersion->majorVersion, 21u);
  EXPECT_EQ(libs.merged.arguments->jvm.size(), 4u);  // vanilla's three, then Fabric's one
  EXPECT_EQ(libs.client_jar, at("shared/versions/1.21.4/1.21.4.jar"));
  std::vector<std::string> classpath;
  for (const auto& p : libs.classpath)
    classpath.push_back(p.lexically_relative(at("shared/libraries")).generic_string());
  EXPECT_EQ(classpath, (std::vector<std::string>{
                           "org/ow2/asm/asm/9.7/asm-9.7.jar",
                           "net/fabricmc/intermediary/1.21.4/intermediary-1.21.4.jar",
                           "net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar",
                           "com/mojang/brigadier/1.3.10/brigadier-1.3.10.jar",
                           "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar",
                           "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
                           "org/lwjgl/lwjgl-glfw/3.3.2/lwjgl-glfw-3.3.2.jar",
                       }));
  EXPECT_EQ(libs.natives, std::vector<fs::path>{
                              at("shared/libraries/org/lwjgl/lwjgl-glfw/3.3.2/lwjgl-glfw-3.3.2-natives-linux.jar")});
}

TEST_F(StagesTest, SecondInstallWithoutRepairMakesNoRequest) {
  ASSERT_TRUE(install());
  mirror.server.clear_log();
  auto r = install();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(mirror.server.requests().empty());
  EXPECT_EQ(last_events, (std::vector<ProgressEvent>{
                             {"version", "Loading version info", 0, 0},
                             {"libraries", "Checking libraries", 0, 0},
                             {"libraries", "Downloading libraries", 0, 0},
                             {"assets", "Checking assets", 0, 0},
                             {"assets", "Downloading assets", 0, 0},
                         }));
}

TEST_F(StagesTest, RepairReverifiesByHashAndFetchesTheVersionsAgain) {
  ASSERT_TRUE(install());
  // Same sizes, other content: only a hash comparison can tell.
  const auto& lib = mirror.file("shared/libraries/com/mojang/brigadier/1.3.10/brigadier-1.3.10.jar");
  const auto& client = mirror.file("shared/versions/1.21.4/1.21.4.jar");
  const auto objects = mirror.files_for(qv::host_traits());
  const auto& object = *std::find_if(objects.begin(), objects.end(),
                                     [](const auto& f) { return f.dest.starts_with("shared/assets/objects/"); });
  for (const auto* f : {&lib, &client, &object}) put(at(f->dest), std::string(f->bytes.size(), 'z'));

  mirror.server.clear_log();
  ASSERT_TRUE(install(false));
  EXPECT_TRUE(mirror.server.requests().empty());
  EXPECT_EQ(slurp(at(lib.dest)), std::string(lib.bytes.size(), 'z'));

  ASSERT_TRUE(install(true));
  for (const auto* f : {&lib, &client, &object}) {
    EXPECT_EQ(mirror.server.count(f->url_path), 1u) << f->dest;
    EXPECT_EQ(qv::sha1_file(at(f->dest)).value(), f->sha1) << f->dest;
  }
  EXPECT_EQ(mirror.server.count(mirror.manifest_path()), 1u);
  EXPECT_EQ(mirror.server.count(mirror.vanilla_path()), 1u);
  EXPECT_EQ(mirror.server.count(mirror.fabric_path()), 1u);
  EXPECT_EQ(mirror.server.requests().size(), 6u);  // the intact index and files were only hashed
  EXPECT_EQ(milestones(last_events)[2], (ProgressEvent{"libraries", "Downloading libraries", 2, 2}));
}

// ---- the version stage's cache ----

TEST_F(StagesTest, CachedVersionsAreUsedWithoutAnyRequest) {
  {
    InstallRun run(data(), mirror);
    ASSERT_TRUE(qv::stage_version(run.context()));
  }
  // The mirror forgets the version and its documents: the cache alone carries the stage.
  mirror.server.remove("GET", mirror.manifest_path());
  mirror.server.remove("GET", mirror.vanilla_path());
  mirror.server.remove("GET", mirror.fabric_path());
  mirror.server.clear_log();
  InstallRun run(data(), mirror);
  auto sources = qv::stage_version(run.context());
  ASSERT_TRUE(sources) << sources.error().display();
  EXPECT_TRUE(mirror.server.requests().empty());
  EXPECT_EQ(sources->vanilla.id, "1.21.4");
  EXPECT_EQ(sources->fabric.id, "fabric-loader-0.16.10-1.21.4");
}

TEST_F(StagesTest, DamagedCachedFilesAreMovedAsideAndFetchedAgainInTheSameRun) {
  {
    InstallRun run(data(), mirror);
    ASSERT_TRUE(qv::stage_version(run.context()));
  }
  const fs::path vanilla = at(mirror.vanilla_dest());
  const fs::path fabric = at(mirror.fabric_dest());
  put(vanilla, "{\"id\": broken");
  put(fabric, R"({"id":"x","id":"y"})");
  mirror.server.clear_log();
  InstallRun run(data(), mirror);
  auto sources = qv::stage_version(run.context());
  ASSERT_TRUE(sources) << sources.error().display();
  EXPECT_EQ(slurp(vanilla), mirror.vanilla_bytes());
  EXPECT_EQ(sources->fabric.id, "fabric-loader-0.16.10-1.21.4");
  auto moved = quarantined(vanilla);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(slurp(moved[0]), "{\"id\": broken");
  ASSERT_EQ(quarantined(fabric).size(), 1u);
  EXPECT_EQ(mirror.server.count(mirror.manifest_path()), 1u);
  EXPECT_EQ(mirror.server.count(mirror.vanilla_path()), 1u);
  EXPECT_EQ(mirror.server.count(mirror.fabric_path()), 1u);
}

TEST_F(StagesTest, RepairFetchesBothDescriptionsAgainAndRewritesTheFabricProfile) {
  put(at(mirror.vanilla_dest()), R"({"id":"1.21.4","type":"stale"})");
  put(at(mirror.fabric_dest()), R"({"id":"fabric-loader-0.16.10-1.21.4","type":"stale"})");
  InstallRun run(data(), mirror, true);
  auto sources = qv::stage_version(run.context());
  ASSERT_TRUE(sources) << sources.error().display();
  EXPECT_EQ(sources->vanilla.type, "release");
  EXPECT_EQ(slurp(at(mirror.vanilla_dest())), mirror.vanilla_bytes());
  const std::string written = slurp(at(mirror.fabric_dest()));
  EXPECT_EQ(written.find("releaseTime"), std::string::npos);  // not as served
  EXPECT_NE(written.find("\"logging\": null"), std::string::npos);
  EXPECT_TRUE(quarantined(at(mirror.vanilla_dest())).empty());
}

TEST_F(StagesTest, InstallsOfTwoProfilesRewritingTheSameDescriptionsDoNotFailEachOther) {
  // Repair rewrites both cached descriptions; profiles that share a version share the files.
  for (int round = 0; round < 5; ++round) {
    std::vector<std::unique_ptr<InstallRun>> runs;
    for (int i = 0; i < 6; ++i) runs.push_back(std::make_unique<InstallRun>(data(), mirror, true));
    std::vector<qv::Result<qv::VersionSources>> results(runs.size());
    {
      std::vector<std::jthread> threads;
      for (std::size_t i = 0; i < runs.size(); ++i)
        threads.emplace_back([&, i] { results[i] = qv::stage_version(runs[i]->context()); });
    }
    for (const auto& r : results) ASSERT_TRUE(r) << r.error().display();
  }
  EXPECT_EQ(slurp(at(mirror.vanilla_dest())), mirror.vanilla_bytes());
  EXPECT_EQ(slurp(at(mirror.fabric_dest())),
            qv::version_json_text(qv::read_version_json(mirror.fabric.dump()).value()));
}

TEST_F(StagesTest, VersionStageFailures) {
  struct Case {
    std::string name;
    std::function<void(FakeMirror&, qv::Profile&)> setup;
    std::string error;  // the display text; "{base}" stands for the case's own mirror
  };
  const Case cases[] = {
      {"unsafe Minecraft version", [](FakeMirror&, qv::Profile& p) { p.input.mcVersion = "1..2"; },
       "Invalid Minecraft version: \"1..2\""},
      {"unsafe loader version", [](FakeMirror&, qv::Profile& p) { p.input.loaderVersion = "0.16/10"; },
       "Invalid Fabric Loader version: \"0.16/10\""},
      {"unknown version", [](FakeMirror&, qv::Profile& p) { p.input.mcVersion = "9.9"; },
       "Minecraft 9.9 does not exist."},
      {"letter case differs",
       [](FakeMirror& m, qv::Profile& p) {
         m.manifest["versions"][1]["id"] = "1.21.4-pre1";
         m.publish();
         p.input.mcVersion = "1.21.4-PRE1";
       },
       "Minecraft 1.21.4-PRE1 does not exist."},
      {"manifest server error", [](FakeMirror& m, qv::Profile&) { m.server.serve(m.manifest_path(), "down", 503); },
       "Network error: HTTP status server error (503 Service Unavailable) for url ({base}"
       "/mc/game/version_manifest_v2.json)"},
      {"manifest with a repeated key",
       [](FakeMirror& m, qv::Profile&) {
         m.server.serve(m.manifest_path(), R"({"versions":[{"id":"1.21.4","id":"1.21.4","url":"u"}]})");
       },
       "Network error: error decoding response body: the answer was not readable"},
      {"manifest nested a million levels deep",
       [](FakeMirror& m, qv::Profile&) {
         m.server.serve(m.manifest_path(),
                        R"({"versions":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}");
       },
       "Network error: error decoding response body: the answer was not readable"},
      {"version file that does not parse",
       [](FakeMirror& m, qv::Profile&) {
         m.server.serve(m.vanilla_path(), "<html>");
         m.manifest["versions"][1]["sha1"] = qv::sha1_hex("<html>");
         m.server.serve(m.manifest_path(), m.manifest.dump());
       },
       "Could not read the Minecraft version file."},
      {"Fabric answers 404", [](FakeMirror& m, qv::Profile&) { m.server.serve(m.fabric_path(), "no", 404); },
       "Fabric Loader 0.16.10 is not available for Minecraft 1.21.4."},
      {"Fabric answers 400", [](FakeMirror& m, qv::Profile&) { m.server.serve(m.fabric_path(), "no", 400); },
       "Fabric Loader 0.16.10 is not available for Minecraft 1.21.4."},
      {"Fabric answers 500", [](FakeMirror& m, qv::Profile&) { m.server.serve(m.fabric_path(), "no", 500); },
       "Network error: HTTP status server error (500 Internal Server Error) for url ({base}"
       "/v2/versions/loader/1.21.4/0.16.10/profile/json)"},
      {"Fabric profile that does not read",
       [](FakeMirror& m, qv::Profile&) { m.server.serve(m.fabric_path(), R"({"libraries":[]})"); },
       "Network error: error decoding response body: the answer was not readable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMirror m;
    qvtest::TempDir dir;
    InstallRun run(dir.path(), m);
    c.setup(m, run.profile);
    m.server.clear_log();
    auto r = qv::stage_version(run.context());
    ASSERT_FALSE(r);
    std::string expected = c.error;
    if (auto pos = expected.find("{base}"); pos != std::string::npos) expected.replace(pos, 6, m.server.url());
    EXPECT_EQ(r.error().display(), expected);
    if (c.name.starts_with("unsafe")) {
      EXPECT_TRUE(run.events().empty());
      EXPECT_TRUE(m.server.requests().empty());
    } else {
      EXPECT_EQ(run.events(), (std::vector<ProgressEvent>{{"version", "Loading version info", 0, 0}}));
    }
    if (c.name == "version file that does not parse") {
      const fs::path v = dir.path() / m.vanilla_dest();
      EXPECT_FALSE(fs::exists(v));
      EXPECT_EQ(quarantined(v).size(), 1u);
    }
  }
}

// ---- the libraries stage ----

TEST_F(StagesTest, LibrariesStageRefusesMissingClientAndUnsafePathsBeforeAnyDownload) {
  InstallRun run(data(), mirror);
  auto sources = qv::stage_version(run.context());
  ASSERT_TRUE(sources);
  run.clear_events();
  mirror.server.clear_log();

  auto no_client = *sources;
  no_client.vanilla.downloads->client.reset();
  no_client.fabric.downloads = qv::Downloads{qv::Artifact{std::nullopt, "https://h/c.jar", std::nullopt, std::nullopt}};
  auto r = qv::stage_libraries(run.context(), no_client);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "The Minecraft version has no client download.");

  auto unsafe = *sources;
  unsafe.vanilla.libraries[0].downloads->artifact->path = "../../../escape.jar";
  r = qv::stage_libraries(run.context(), unsafe);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Refusing unsafe path \"../../../escape.jar\"");

  EXPECT_TRUE(run.events().empty());
  EXPECT_TRUE(mirror.server.requests().empty());
  EXPECT_FALSE(fs::exists(at("shared/libraries")));
  EXPECT_FALSE(fs::exists(tmp.path() / "escape.jar"));
}

// ---- the assets stage ----

class AssetsStageTest : public StagesTest {
 protected:
  // A merged description whose asset index is served at url_path with these bytes.
  qv::VersionJson with_index(const std::string& url_path, const std::string& bytes, const std::string& id = "19") {
    mirror.server.serve(url_path, bytes);
    qv::VersionJson v;
    v.id = "x";
    v.assetIndex = qv::AssetIndexRef{id, mirror.server.url() + url_path, qv::sha1_hex(bytes), bytes.size()};
    return v;
  }
  fs::path index_file() const { return at("shared/assets/indexes/19.json"); }
};

TEST_F(AssetsStageTest, MissingOrUnsafeIndexReference) {
  InstallRun run(data(), mirror);
  qv::VersionJson none;
  none.id = "x";
  auto r = qv::stage_assets(run.context(), none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "The Minecraft version has no asset index.");

  auto unsafe = with_index("/idx", "{}", "../19");
  r = qv::stage_assets(run.context(), unsafe);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Invalid asset index: \"../19\"");
  EXPECT_TRUE(run.events().empty());
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(AssetsStageTest, IndexThatDoesNotReadIsMovedAsideAndFetchedFreshNextTime) {
  for (const std::string bad : {"not json", R"({"objects":{"a":{"hash":"h"}}})", R"({"other":{}})"}) {
    SCOPED_TRACE(bad);
    InstallRun run(data(), mirror);
    auto r = qv::stage_assets(run.context(), with_index("/bad-index", bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Could not read the asset index.");
    EXPECT_FALSE(fs::exists(index_file()));
    EXPECT_FALSE(quarantined(index_file()).empty());
  }
  mirror.server.clear_log();
  InstallRun run(data(), mirror);
  auto r = qv::stage_assets(run.context(), with_index("/good-index", mirror.asset_index_bytes()));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(mirror.server.count("/good-index"), 1u);
  EXPECT_EQ(slurp(index_file()), mirror.asset_index_bytes());
}

TEST_F(AssetsStageTest, InvalidHashStopsTheStageBeforeAnyObjectIsFetched) {
  const std::string good = qv::sha1_hex("a");
  for (const std::string& hash :
       {good.substr(0, 39), good + "0", "g" + good.substr(1), good.substr(0, 20) + "/" + good.substr(21)}) {
    SCOPED_TRACE(hash);
    qv::Json index = {{"objects", {{"ok", {{"hash", good}, {"size", 1}}}, {"bad", {{"hash", hash}, {"size", 1}}}}}};
    mirror.server.clear_log();
    InstallRun run(data(), mirror);
    auto r = qv::stage_assets(run.context(), with_index("/idx-" + qv::sha1_hex(hash), index.dump()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "The asset index contains an invalid hash.");
    EXPECT_EQ(mirror.server.count_prefix("/resources/"), 0u);
    EXPECT_FALSE(fs::exists(at("shared/assets/objects")));
  }
}

TEST_F(AssetsStageTest, IndexIsAlwaysCheckedByHashAndUpperCaseHashesKeepTheirCase) {
  const std::string bytes = "upper-case object";
  const std::string hash = [&] {
    std::string h = qv::sha1_hex(bytes);
    for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return h;
  }();
  mirror.server.serve("/resources/" + hash.substr(0, 2) + "/" + hash, bytes);
  qv::Json index = {
      {"objects", {{"a", {{"hash", hash}, {"size", bytes.size()}}}, {"b", {{"hash", hash}, {"size", bytes.size()}}}}}};
  const std::string text = index.dump();
  put(index_file(), std::string(text.size(), ' '));  // right size, wrong content: fetched again, repair or not
  InstallRun run(data(), mirror);
  auto r = qv::stage_assets(run.context(), with_index("/upper-index", text));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(mirror.server.count("/upper-index"), 1u);
  EXPECT_EQ(slurp(index_file()), text);
  EXPECT_EQ(slurp(at("shared/assets/objects/" + hash.substr(0, 2) + "/" + hash)), bytes);
  EXPECT_EQ(mirror.server.count_prefix("/resources/"), 1u);  // two names, one object
  EXPECT_EQ(milestones(run.events()),
            (std::vector<ProgressEvent>{{"assets", "Checking assets", 0, 0}, {"assets", "Downloading assets", 1, 1}}));
}

TEST_F(AssetsStageTest, IndexWithoutObjectsDownloadsNothing) {
  InstallRun run(data(), mirror);
  auto r = qv::stage_assets(run.context(), with_index("/empty-index", R"({"objects":{}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "19");
  EXPECT_EQ(run.events(),
            (std::vector<ProgressEvent>{{"assets", "Checking assets", 0, 0}, {"assets", "Downloading assets", 0, 0}}));
  EXPECT_EQ(mirror.server.count_prefix("/resources/"), 0u);
}

}  // namespace
