// The mods stage: Fabric API from the Fabric maven, Simple Voice Chat from Modrinth, and the
// folder helpers that keep one jar of each managed kind.
#include <thread>

#include "core/crypto.hpp"
#include "install/mods.hpp"
#include "launch/zip_fixture.hpp"
#include "pipeline_fixture.hpp"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

namespace {

// The bytes of a small real jar; the seed makes each one different.
std::string jar_bytes(const std::string& seed) {
  // The TempDir is removed when the function returns, so the jar's bytes are read into memory
  // first.
  TempDir tmp;
  fs::path jar = tmp.path() / "x.jar";
  // EXPECT_TRUE is used because gtest's ASSERT macros can only appear in functions returning void.
  EXPECT_TRUE(write_zip(jar, {{"fabric.mod.json", "{\"id\": \"" + seed + "\"}"},
                              {"net/example/Mod.class", std::string(20000, 'c') + seed}}));
  return slurp(jar);
}

class ModsStage : public StageTest {
 protected:
  // The name is built from the profile's fabricApiVersion, giving "fabric-api-0.119.2+1.21.4.jar"
  // with the fixture's profile.
  std::string api_jar() const { return "fabric-api-" + profile.input.fabricApiVersion + ".jar"; }
  const std::string voice = "voicechat-fabric-1.21.4-2.5.30.jar";
};

// Only fabric-api-0.1.jar is removed, since it is a versioned jar of the exact prefix that is not
// the kept name. Other letter cases, names without a version, an empty version, disabled and
// non-jar files, and other kinds all stay.
TEST(ManagedJars, OnlyTheLaunchersOwnJarsAreRemoved) {
  TempDir tmp;
  fs::path dir = tmp.path();
  for (const char* name :
       {"fabric-api-0.1.jar", "fabric-api-0.2.jar", "fabric-api-0.1.jar.disabled", "Fabric-api-0.3.jar",
        "fabric-api-notes.txt", "fabric-api-addon.jar", "fabric-api-.jar", "sodium-0.6.jar", "voicechat-1.jar"})
    put(dir / name, "x");
  // This is a directory with a jar-like name. It is not removed.
  fs::create_directories(dir / "fabric-api-9-dir.jar");
  remove_stale_jars(dir, kFabricApiPrefix, "fabric-api-0.2.jar");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != kManagedRecordName) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // A player's jar that only shares the prefix stays, as do other kinds, other cases and
  // disabled or non-jar files.
  EXPECT_EQ(left, (std::vector<std::string>{"Fabric-api-0.3.jar", "fabric-api-.jar", "fabric-api-0.1.jar.disabled",
                                            "fabric-api-0.2.jar", "fabric-api-9-dir.jar", "fabric-api-addon.jar",
                                            "fabric-api-notes.txt", "sodium-0.6.jar", "voicechat-1.jar"}));
  remove_stale_jars(dir / "missing", kFabricApiPrefix, "x");  // no folder: nothing happens
  EXPECT_FALSE(fs::exists(dir / "missing"));

  // find_installed_jar returns the versioned jar of the prefix. It returns nullopt when none
  // matches or when the folder is missing.
  EXPECT_EQ(find_installed_jar(dir, kVoiceChatPrefix), "voicechat-1.jar");
  EXPECT_EQ(find_installed_jar(dir, "quorvane-"), std::nullopt);
  EXPECT_EQ(find_installed_jar(dir / "missing", kVoiceChatPrefix), std::nullopt);
}

// After the prefix, a name must carry a version and end in ".jar". The voice chat prefix accepts
// "fabric-" before its version, while "fabric-api-fabric-" fails. Names such as "addon", an empty
// version, and a ".disabled" suffix are all rejected.
TEST(ManagedJars, WhatCountsAsTheLaunchersName) {
  struct Case {
    std::string_view name, prefix;
    bool versioned;
  };
  for (const Case& c :
       {Case{"voicechat-fabric-1.21.4-2.5.30.jar", kVoiceChatPrefix, true},
        Case{"voicechat-2.5.30.jar", kVoiceChatPrefix, true}, Case{"voicechat-addon.jar", kVoiceChatPrefix, false},
        Case{"voicechat-fabric-addon.jar", kVoiceChatPrefix, false},
        Case{"voicechat-fabric-.jar", kVoiceChatPrefix, false},
        Case{"fabric-api-0.119.2+1.21.4.jar", kFabricApiPrefix, true},
        Case{"fabric-api-fabric-0.1.jar", kFabricApiPrefix, false}, Case{"quorvane-1.5.jar", kClientJarPrefix, true},
        Case{"quorvane-1.5.jar.disabled", kClientJarPrefix, false},
        Case{"quorvane-skins.jar", kClientJarPrefix, false}})
    EXPECT_EQ(is_versioned_jar(c.name, c.prefix), c.versioned) << c.name;
}

// A jar the launcher wrote under a name that is no version is known by its record.
TEST(ManagedJars, RecordedNamesAreTheLaunchersToo) {
  TempDir tmp;
  fs::path dir = tmp.path();
  put(dir / "voicechat-special.jar", "written by the launcher");
  // Keeping this unversioned name records it as the launcher's. find_installed_jar then returns it
  // instead of the player's addon.
  remove_stale_jars(dir, kVoiceChatPrefix, "voicechat-special.jar");
  put(dir / "voicechat-addon.jar", "the player's");
  EXPECT_EQ(find_installed_jar(dir, kVoiceChatPrefix), "voicechat-special.jar");
  put(dir / "voicechat-fabric-1.21.4-2.5.30.jar", "new");
  // The recorded special jar is removed as a stale jar of the launcher's. The player's unrecorded
  // addon stays.
  remove_stale_jars(dir, kVoiceChatPrefix, "voicechat-fabric-1.21.4-2.5.30.jar");
  EXPECT_FALSE(fs::exists(dir / "voicechat-special.jar"));
  EXPECT_TRUE(fs::exists(dir / "voicechat-addon.jar"));
  // A record the launcher cannot read costs only what it named: the versioned rule still holds.
  put(dir / kManagedRecordName, "{not json");
  put(dir / "voicechat-fabric-1.21.4-2.6.0.jar", "newer");
  // Even with the record unreadable, the older versioned 2.5.30 build is still removed and the
  // addon stays.
  remove_stale_jars(dir, kVoiceChatPrefix, "voicechat-fabric-1.21.4-2.6.0.jar");
  EXPECT_FALSE(fs::exists(dir / "voicechat-fabric-1.21.4-2.5.30.jar"));
  EXPECT_TRUE(fs::exists(dir / "voicechat-addon.jar"));
}

// The name is split at both "/" and "\\", and a trailing separator is ignored. An empty name, one
// ending in "..", and the root all give nullopt.
TEST(ManagedJars, LastComponentOfADownloadName) {
  EXPECT_EQ(last_component("voicechat-1.jar"), "voicechat-1.jar");
  EXPECT_EQ(last_component("a/b/voicechat-1.jar"), "voicechat-1.jar");
  EXPECT_EQ(last_component("..\\..\\voicechat-1.jar"), "voicechat-1.jar");
  EXPECT_EQ(last_component("a/b/"), "b");
  EXPECT_EQ(last_component(""), std::nullopt);
  EXPECT_EQ(last_component("x/.."), std::nullopt);
  EXPECT_EQ(last_component("/"), std::nullopt);
}

TEST_F(ModsStage, DownloadsFabricApiWithItsHashAndVoiceChat) {
  // The hash body ends with "\r\n". It still counts as exactly one hash.
  services.serve_fabric_api(profile.input.fabricApiVersion, "api", sha1_hex("api") + "\r\n");
  services.serve_voice_chat(voice, "voice");
  // Older versioned jars of both kinds are removed, while the disabled copy stays.
  put(mods() / "fabric-api-0.100.0+1.21.1.jar", "old");
  put(mods() / "fabric-api-0.100.0+1.21.1.jar.disabled", "off");
  put(mods() / "voicechat-fabric-1.21.1-2.5.0.jar", "old voice");
  ASSERT_TRUE(stage_mods(ctx()));
  EXPECT_EQ(slurp(mods() / api_jar()), "api");
  EXPECT_EQ(slurp(mods() / voice), "voice");
  EXPECT_EQ(mod_names(), (std::vector<std::string>{"fabric-api-0.100.0+1.21.1.jar.disabled", api_jar(), voice}));
  // Each part reports only its check. The downloads add no events.
  EXPECT_EQ(reports(), (std::vector<ProgressEvent>{{"mods", "Checking Fabric API", 0, 0},
                                                   {"mods", "Checking Simple Voice Chat", 0, 0}}));
  // The Modrinth query names the loader and the Minecraft version, encoded as the API wants.
  for (const auto& req : server.requests()) {
    if (req.path == FakeServices::voice_chat_versions_path()) {
      // The query is percent-encoded JSON arrays: loaders=["fabric"] and game_versions=["1.21.4"].
      EXPECT_EQ(req.query, "loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21.4%22%5D");
    }
  }
  // The Modrinth version list is asked for exactly once per run.
  EXPECT_EQ(server.count(FakeServices::voice_chat_versions_path()), 1u);
}

TEST_F(ModsStage, FabricApiHashFileIsUsedOnlyWhenItIsExactlyOneHash) {
  // A hash that does not match proves the file was used: the download then fails.
  services.serve_voice_chat(voice, "voice");
  // The body carries a file name after the digest, so it is not exactly one hash. It is ignored,
  // and the mismatching digest does no harm.
  services.serve_fabric_api(profile.input.fabricApiVersion, "api", sha1_hex("other") + "  fabric-api.jar\n");
  ASSERT_TRUE(stage_mods(ctx()));  // a name after the digits: not a hash, downloaded unchecked
  EXPECT_EQ(slurp(mods() / api_jar()), "api");

  fs::remove(mods() / api_jar());
  // With no hash route the hash request gets a 404. The jar is downloaded unchecked.
  services.serve_fabric_api(profile.input.fabricApiVersion, "api", std::nullopt);  // 404
  ASSERT_TRUE(stage_mods(ctx()));
  EXPECT_EQ(slurp(mods() / api_jar()), "api");

  fs::remove(mods() / api_jar());
  // A bare digest is used, and it does not match "api". The download fails, and no jar is left
  // behind.
  services.serve_fabric_api(profile.input.fabricApiVersion, "api", sha1_hex("other") + "\n");
  auto r = stage_mods(ctx());
  ASSERT_FALSE(r);
  std::string url = services.base(services.fabric_api_path(profile.input.fabricApiVersion));
  EXPECT_EQ(r.error().display(),
            "Fabric API " + profile.input.fabricApiVersion + " could not be downloaded: Checksum mismatch for " + url);
  EXPECT_FALSE(fs::exists(mods() / api_jar()));
  // Each run reports the API check first. The third run fails at Fabric API, so it never reports a
  // voice chat check.
  EXPECT_EQ(report_texts("mods"),
            (std::vector<std::string>{"Checking Fabric API", "Checking Simple Voice Chat", "Checking Fabric API",
                                      "Checking Simple Voice Chat", "Checking Fabric API"}));
}

// A present jar under the expected name is kept without any maven request and without looking at
// its content. The stale older version is removed.
TEST_F(ModsStage, PresentFabricApiJarIsKeptWithoutRequest) {
  services.serve_voice_chat(voice, "voice");
  put(mods() / api_jar(), "whatever it holds");
  put(mods() / "fabric-api-0.1.jar", "stale");
  ASSERT_TRUE(stage_mods(ctx()));
  EXPECT_EQ(server.count_prefix("/maven"), 0u);
  EXPECT_EQ(slurp(mods() / api_jar()), "whatever it holds");
  EXPECT_FALSE(fs::exists(mods() / "fabric-api-0.1.jar"));
}

// "Repair files" checks the Fabric API jar in place: against the maven's hash, or without one
// by reading it through; a damaged jar is fetched again, a sound one stays.
TEST_F(ModsStage, RepairReplacesADamagedFabricApiJar) {
  services.serve_voice_chat(voice, "voice");
  const std::string good = jar_bytes("fabric-api");
  const std::string other = jar_bytes("player's own build");
  // The maven hash body is the digest followed by a newline, which counts as one hash.
  const std::string hash = sha1_hex(good) + "\n";
  struct Case {
    const char* what;
    std::optional<std::string> sha1_body;
    std::string on_disk;
    bool downloaded;
  };
  for (const Case& c : {
           // With a hash, any other bytes cause a download, even another sound jar. Without one,
           // only a jar that cannot be read through is replaced, so the player's sound build
           // stays.
           Case{"hash: truncated", hash, good.substr(0, good.size() / 2), true},
           Case{"hash: same size, other bytes", hash, std::string(good.size(), 'x'), true},
           Case{"hash: another sound jar", hash, other, true},
           Case{"hash: the right jar", hash, good, false},
           Case{"no hash: truncated", std::nullopt, good.substr(0, good.size() - 100), true},
           Case{"no hash: not a jar at all", std::nullopt, "text", true},
           Case{"no hash: a sound jar stays", std::nullopt, other, false},
       }) {
    services.serve_fabric_api(profile.input.fabricApiVersion, good, c.sha1_body);
    put(mods() / api_jar(), c.on_disk);
    server.clear_log();
    repair = true;
    ASSERT_TRUE(stage_mods(ctx())) << c.what;
    // Only the jar's own path is counted, so the hash request does not affect the figure.
    EXPECT_EQ(server.count(services.fabric_api_path(profile.input.fabricApiVersion)), c.downloaded ? 1u : 0u) << c.what;
    EXPECT_EQ(slurp(mods() / api_jar()), c.downloaded ? good : c.on_disk) << c.what;

    // Without a repair the jar in place is not looked at.
    put(mods() / api_jar(), c.on_disk);
    server.clear_log();
    repair = false;
    ASSERT_TRUE(stage_mods(ctx())) << c.what;
    // Without repair, no maven request is made at all, not even for the hash.
    EXPECT_EQ(server.count_prefix("/maven"), 0u) << c.what;
    EXPECT_EQ(slurp(mods() / api_jar()), c.on_disk) << c.what;
  }
}

TEST_F(ModsStage, RepairReplacesADamagedVoiceChatJar) {
  put(mods() / api_jar(), jar_bytes("api"));
  // The API jar is already present, so its route is never fetched. The content "unused" only keeps
  // the route defined.
  services.serve_fabric_api(profile.input.fabricApiVersion, "unused", std::nullopt);
  const std::string good = jar_bytes("voice");
  const std::string damaged = good.substr(0, good.size() - 1);
  auto list = [&](std::optional<std::string> sha1) {
    // The hashes object stays empty when no sha1 is given. The listed size then has to catch the
    // damage.
    Json hashes = Json::object();
    if (sha1) hashes["sha1"] = *sha1;
    return Json::array({Json{{"files", Json::array({Json{{"url", services.voice_chat_file_url(voice)},
                                                         {"filename", voice},
                                                         {"primary", true},
                                                         {"hashes", hashes},
                                                         {"size", good.size()}}})}}});
  };
  services.serve_voice_chat_file(voice, good);
  repair = true;
  // The first pass lists the digest. The second lists none and relies on the size, which catches
  // the one-byte cut.
  for (auto sha1 : {std::optional<std::string>(sha1_hex(good)), std::optional<std::string>()}) {
    services.serve_voice_chat_versions(list(sha1));
    put(mods() / voice, damaged);
    server.clear_log();
    ASSERT_TRUE(stage_mods(ctx()));
    EXPECT_EQ(slurp(mods() / voice), good) << sha1.has_value();
    // One fetch from the CDN replaced the damaged jar.
    EXPECT_EQ(server.count_prefix("/cdn/"), 1u);
    // Sound now: the next repair keeps it.
    server.clear_log();
    ASSERT_TRUE(stage_mods(ctx()));
    // The jar is now sound, so a second repair fetches nothing from the CDN.
    EXPECT_EQ(server.count_prefix("/cdn/"), 0u);
  }
}

// Modrinth answering late (after the short wait of a start, well within its own 10 s): a first
// install and a repair wait for the answer; a run with the jar in place goes on without it.
TEST_F(ModsStage, OnlyARunWithTheJarInPlaceGivesUpOnASlowModrinth) {
  put(mods() / api_jar(), jar_bytes("api"));
  services.serve_fabric_api(profile.input.fabricApiVersion, "unused", std::nullopt);
  const std::string good = jar_bytes("voice");
  services.serve_voice_chat_file(voice, good);
  const std::string list =
      to_compact(Json::array({Json{{"files", Json::array({Json{{"url", services.voice_chat_file_url(voice)},
                                                               {"filename", voice},
                                                               {"primary", true},
                                                               {"hashes", Json{{"sha1", sha1_hex(good)}}}}})}}}));
  // The list is the handler's own: the last case does not wait for this answer, which is still
  // being made when the test body ends.
  server.on("GET", FakeServices::voice_chat_versions_path(), [list](const httplib::Request&, httplib::Response& res) {
    // The answer is delayed to twice kQuickCheckTimeout, longer than the quick check waits, so
    // only a run that uses that wait gives up.
    std::this_thread::sleep_for(kQuickCheckTimeout * 2);
    res.set_content(list, "application/json");
  });
  struct Case {
    const char* what;
    std::optional<std::string> on_disk;
    bool repair;
    std::string after;
  };
  for (const Case& c :
       {Case{"first install", std::nullopt, false, good}, Case{"repair of a damaged jar", "damaged", true, good},
        Case{"start with the jar in place", "damaged", false, "damaged"}}) {
    // The jar is removed first, so each case starts with exactly the bytes it names.
    fs::remove(mods() / voice);
    if (c.on_disk) put(mods() / voice, *c.on_disk);
    repair = c.repair;
    run.clear_events();
    ASSERT_TRUE(stage_mods(ctx())) << c.what;
    EXPECT_EQ(slurp(mods() / voice), c.after) << c.what;
    // Even when the run gave up on Modrinth, no failure is reported. The last event is still the
    // check.
    EXPECT_EQ(reports().back(), (ProgressEvent{"mods", "Checking Simple Voice Chat", 0, 0})) << c.what;
  }
}

// A player's own jars that begin like the launcher's stay through every install.
TEST_F(ModsStage, PlayersOwnJarsWithTheSamePrefixStay) {
  services.serve_fabric_api(profile.input.fabricApiVersion, "api", std::nullopt);
  services.serve_voice_chat(voice, "voice");
  put(mods() / "voicechat-addon.jar", "the player's addon");
  put(mods() / "fabric-api-extras.jar", "the player's extras");
  // This older build has a versioned name, so it counts as the launcher's and is removed. The two
  // unversioned player jars stay.
  put(mods() / "voicechat-fabric-1.21.1-2.5.0.jar", "an older build the launcher put there");
  ASSERT_TRUE(stage_mods(ctx()));
  ASSERT_TRUE(stage_mods(ctx()));
  EXPECT_EQ(slurp(mods() / "voicechat-addon.jar"), "the player's addon");
  EXPECT_EQ(slurp(mods() / "fabric-api-extras.jar"), "the player's extras");
  EXPECT_FALSE(fs::exists(mods() / "voicechat-fabric-1.21.1-2.5.0.jar"));
  EXPECT_EQ(slurp(mods() / voice), "voice");

  // The addon is no voice chat: without one, a failure to install it is said.
  fs::remove(mods() / voice);
  // An empty version list with only the player's addon present gives a reported failure, because
  // the addon is not counted as an installed voice chat.
  services.serve_voice_chat_versions(Json::array());
  run.clear_events();
  ASSERT_TRUE(stage_mods(ctx()));
  EXPECT_EQ(reports().back(),
            (ProgressEvent{"mods", "Simple Voice Chat could not be installed: no version for Minecraft 1.21.4", 0, 0}));
  EXPECT_TRUE(fs::exists(mods() / "voicechat-addon.jar"));
}

// A version containing "../" is refused before any request is made. The whole stage fails.
TEST_F(ModsStage, UnsafeFabricApiVersionEndsTheStage) {
  profile.input.fabricApiVersion = "../../x";
  auto r = stage_mods(ctx());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Invalid Fabric API version: \"../../x\"");
  EXPECT_EQ(server.requests().size(), 0u);
}

// A voice chat jar under the expected name is kept with no CDN request. The older versioned build
// is removed, and its disabled copy stays.
TEST_F(ModsStage, PresentVoiceChatJarIsKeptAndOthersOfItsKindRemoved) {
  put(mods() / api_jar(), "api");
  services.serve_voice_chat(voice, "voice");
  put(mods() / voice, "kept as it is");
  put(mods() / "voicechat-fabric-1.21.1-2.5.0.jar", "old");
  put(mods() / "voicechat-fabric-1.21.1-2.5.0.jar.disabled", "off");
  ASSERT_TRUE(stage_mods(ctx()));
  EXPECT_EQ(server.count_prefix("/cdn/"), 0u);
  EXPECT_EQ(slurp(mods() / voice), "kept as it is");
  EXPECT_EQ(mod_names(), (std::vector<std::string>{api_jar(), "voicechat-fabric-1.21.1-2.5.0.jar.disabled", voice}));
}

TEST_F(ModsStage, VoiceChatFileChoice) {
  put(mods() / api_jar(), "api");
  auto file = [&](const std::string& name, bool primary) {
    return Json{{"url", services.voice_chat_file_url(name)},
                {"filename", name},
                {"primary", primary},
                {"hashes", Json::object()}};
  };
  struct Case {
    const char* what;
    Json files;
    std::string expected;
  };
  for (const Case& c :
       {Case{"primary wins", Json::array({file("voicechat-a.jar", false), file("voicechat-b.jar", true)}),
             "voicechat-b.jar"},
        Case{"none primary: the first", Json::array({file("voicechat-c.jar", false), file("voicechat-d.jar", false)}),
             "voicechat-c.jar"},
        Case{"path in the name", Json::array({file("dir/voicechat-e.jar", true)}), "voicechat-e.jar"}}) {
    // Each file is served with the case's text as its body, so the content read afterwards shows
    // which file was fetched.
    for (const auto& f : c.files) services.serve_voice_chat_file(f["filename"].get<std::string>(), c.what);
    // Only the first version counts.
    services.serve_voice_chat_versions(
        Json::array({Json{{"files", c.files}}, Json{{"files", Json::array({file("voicechat-z.jar", true)})}}}));
    run.clear_events();
    ASSERT_TRUE(stage_mods(ctx())) << c.what;
    EXPECT_EQ(slurp(mods() / c.expected), c.what) << c.what;
    // The file is saved under its last name component. The "dir/" path in the third case is
    // dropped.
    EXPECT_EQ(find_installed_jar(mods(), kVoiceChatPrefix), c.expected) << c.what;
    // Each run reports exactly two events: the API check and the voice chat check.
    EXPECT_EQ(reports().size(), 2u) << c.what;
  }
}

// Every voice chat failure is reported as progress text after the prefix. The stage still
// succeeds.
TEST_F(ModsStage, VoiceChatFailuresNeverStopTheInstall) {
  put(mods() / api_jar(), "api");
  struct Case {
    const char* what;
    std::function<void()> serve;
    std::string report;  // after "Simple Voice Chat could not be installed: "
  };
  // The error message quotes the full list url, including its encoded query.
  std::string list_url = services.base(FakeServices::voice_chat_versions_path()) +
                         "?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21.4%22%5D";
  // The listed hash "abc" is not 40 characters long, so no download is checked against it.
  auto one_file = [&](const std::string& name) {
    return Json::array({Json{{"files", Json::array({Json{{"url", services.voice_chat_file_url(name)},
                                                         {"filename", name},
                                                         {"primary", true},
                                                         {"hashes", Json{{"sha1", "abc"}}}}})}}});
  };
  for (const Case& c : {
           Case{"no version", [&] { services.serve_voice_chat_versions(Json::array()); },
                "no version for Minecraft 1.21.4"},
           Case{"no files",
                [&] {
                  services.serve_voice_chat_versions(Json::array({Json{{"files", Json::array()}}}));
                },
                "no version for Minecraft 1.21.4"},
           Case{"bad name", [&] { services.serve_voice_chat_versions(one_file("simple-voice-chat.jar")); },
                "unexpected file name simple-voice-chat.jar"},
           Case{"server error", [&] { server.serve(FakeServices::voice_chat_versions_path(), "no", 500); },
                "Network error: HTTP status server error (500 Internal Server Error) for url (" + list_url + ")"},
       }) {
    // Each case's setup overrides the routes that the previous case left behind.
    c.serve();
    run.clear_events();
    ASSERT_TRUE(stage_mods(ctx())) << c.what;
    EXPECT_EQ(reports().back(), (ProgressEvent{"mods", "Simple Voice Chat could not be installed: " + c.report, 0, 0}))
        << c.what;
  }

  // With a build already installed the failure is silent.
  put(mods() / "voicechat-fabric-1.21.4-2.5.0.jar", "installed");
  services.serve_voice_chat_versions(Json::array());
  run.clear_events();
  ASSERT_TRUE(stage_mods(ctx()));
  EXPECT_EQ(reports().back(), (ProgressEvent{"mods", "Checking Simple Voice Chat", 0, 0}));
  EXPECT_TRUE(fs::exists(mods() / "voicechat-fabric-1.21.4-2.5.0.jar"));
}

TEST_F(ModsStage, VoiceChatHashIsUsedOnlyWhenFortyLong) {
  put(mods() / api_jar(), "api");
  services.serve_voice_chat_file(voice, "voice");
  auto list = [&](const std::string& sha1) {
    return Json::array({Json{{"files", Json::array({Json{{"url", services.voice_chat_file_url(voice)},
                                                         {"filename", voice},
                                                         {"primary", true},
                                                         {"hashes", Json{{"sha1", sha1}}}}})}}});
  };
  // These 39 characters are a prefix of the right digest. A check against them would have failed,
  // so the successful download shows the short hash was ignored.
  services.serve_voice_chat_versions(list(sha1_hex("voice").substr(0, 39)));
  ASSERT_TRUE(stage_mods(ctx()));
  EXPECT_EQ(slurp(mods() / voice), "voice");
}

}  // namespace

namespace {

TEST_F(ModsStage, VoiceChatQueryKeepsTheVersionOneValue) {
  put(mods() / api_jar(), "api");
  services.serve_voice_chat(voice, "voice");
  // The quotes, space, "&" and "=" test that the version stays a single JSON string value inside
  // the game_versions parameter.
  profile.input.mcVersion = "1.21 \"x&y=z";
  ASSERT_TRUE(stage_mods(ctx()));
  auto reqs = server.requests();
  auto it = std::find_if(reqs.begin(), reqs.end(),
                         [](const auto& r) { return r.path == FakeServices::voice_chat_versions_path(); });
  ASSERT_NE(it, reqs.end());
  // Double quotes are dropped from the version; everything else is encoded, so no character of
  // it can add a pair of its own.
  EXPECT_EQ(it->query, "loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21+x%26y%3Dz%22%5D");
}

}  // namespace
