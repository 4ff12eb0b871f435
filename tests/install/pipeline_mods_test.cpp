// The mods stage: Fabric API from the Fabric maven, Simple Voice Chat from Modrinth, and the
// folder helpers that keep one jar of each managed kind.
#include "core/crypto.hpp"
#include "install/mods.hpp"
#include "pipeline_fixture.hpp"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

namespace {

class ModsStage : public StageTest {
 protected:
  std::string api_jar() const { return "fabric-api-" + profile.input.fabricApiVersion + ".jar"; }
  const std::string voice = "voicechat-fabric-1.21.4-2.5.30.jar";
};

TEST(ManagedJars, StaleJarsOfTheKindAreRemovedOthersStay) {
  TempDir tmp;
  fs::path dir = tmp.path();
  for (const char* name : {"fabric-api-0.1.jar", "fabric-api-0.2.jar", "fabric-api-0.1.jar.disabled",
                           "Fabric-api-0.3.jar", "fabric-api-notes.txt", "sodium-0.6.jar", "voicechat-1.jar"})
    put(dir / name, "x");
  fs::create_directories(dir / "fabric-api-dir.jar");
  remove_stale_jars(dir, kFabricApiPrefix, "fabric-api-0.2.jar");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Fabric-api-0.3.jar", "fabric-api-0.1.jar.disabled", "fabric-api-0.2.jar",
                                            "fabric-api-dir.jar", "fabric-api-notes.txt", "sodium-0.6.jar",
                                            "voicechat-1.jar"}));
  remove_stale_jars(dir / "missing", kFabricApiPrefix, "x");  // no folder: nothing happens

  EXPECT_EQ(find_installed_jar(dir, kVoiceChatPrefix), "voicechat-1.jar");
  EXPECT_EQ(find_installed_jar(dir, "quorvane-"), std::nullopt);
  EXPECT_EQ(find_installed_jar(dir / "missing", kVoiceChatPrefix), std::nullopt);
}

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
  services.serve_fabric_api(profile.input.fabricApiVersion, "api", sha1_hex("api") + "\r\n");
  services.serve_voice_chat(voice, "voice");
  put(mods() / "fabric-api-0.100.0+1.21.1.jar", "old");
  put(mods() / "fabric-api-0.100.0+1.21.1.jar.disabled", "off");
  put(mods() / "voicechat-fabric-1.21.1-2.5.0.jar", "old voice");
  ASSERT_TRUE(stage_mods(ctx()));
  EXPECT_EQ(slurp(mods() / api_jar()), "api");
  EXPECT_EQ(slurp(mods() / voice), "voice");
  EXPECT_EQ(mod_names(), (std::vector<std::string>{"fabric-api-0.100.0+1.21.1.jar.disabled", api_jar(), voice}));
  EXPECT_EQ(reports(), (std::vector<ProgressEvent>{{"mods", "Checking Fabric API", 0, 0},
                                                   {"mods", "Checking Simple Voice Chat", 0, 0}}));
  // The Modrinth query names the loader and the Minecraft version, encoded as the API wants.
  for (const auto& req : server.requests()) {
    if (req.path == FakeServices::voice_chat_versions_path()) {
      EXPECT_EQ(req.query, "loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21.4%22%5D");
    }
  }
  EXPECT_EQ(server.count(FakeServices::voice_chat_versions_path()), 1u);
}

TEST_F(ModsStage, FabricApiHashFileIsUsedOnlyWhenItIsExactlyOneHash) {
  // A hash that does not match proves the file was used: the download then fails.
  services.serve_voice_chat(voice, "voice");
  services.serve_fabric_api(profile.input.fabricApiVersion, "api", sha1_hex("other") + "  fabric-api.jar\n");
  ASSERT_TRUE(stage_mods(ctx()));  // a name after the digits: not a hash, downloaded unchecked
  EXPECT_EQ(slurp(mods() / api_jar()), "api");

  fs::remove(mods() / api_jar());
  services.serve_fabric_api(profile.input.fabricApiVersion, "api", std::nullopt);  // 404
  ASSERT_TRUE(stage_mods(ctx()));
  EXPECT_EQ(slurp(mods() / api_jar()), "api");

  fs::remove(mods() / api_jar());
  services.serve_fabric_api(profile.input.fabricApiVersion, "api", sha1_hex("other") + "\n");
  auto r = stage_mods(ctx());
  ASSERT_FALSE(r);
  std::string url = services.base(services.fabric_api_path(profile.input.fabricApiVersion));
  EXPECT_EQ(r.error().display(),
            "Fabric API " + profile.input.fabricApiVersion + " could not be downloaded: Checksum mismatch for " + url);
  EXPECT_FALSE(fs::exists(mods() / api_jar()));
  EXPECT_EQ(report_texts("mods"),
            (std::vector<std::string>{"Checking Fabric API", "Checking Simple Voice Chat", "Checking Fabric API",
                                      "Checking Simple Voice Chat", "Checking Fabric API"}));
}

TEST_F(ModsStage, PresentFabricApiJarIsKeptWithoutRequestEvenInRepair) {
  services.serve_voice_chat(voice, "voice");
  put(mods() / api_jar(), "whatever it holds");
  put(mods() / "fabric-api-0.1.jar", "stale");
  repair = true;
  ASSERT_TRUE(stage_mods(ctx()));
  EXPECT_EQ(server.count_prefix("/maven"), 0u);
  EXPECT_EQ(slurp(mods() / api_jar()), "whatever it holds");
  EXPECT_FALSE(fs::exists(mods() / "fabric-api-0.1.jar"));
}

TEST_F(ModsStage, UnsafeFabricApiVersionEndsTheStage) {
  profile.input.fabricApiVersion = "../../x";
  auto r = stage_mods(ctx());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Invalid Fabric API version: \"../../x\"");
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(ModsStage, PresentVoiceChatJarIsKeptAndOthersOfItsKindRemoved) {
  put(mods() / api_jar(), "api");
  services.serve_voice_chat(voice, "voice");
  put(mods() / voice, "kept as it is");
  put(mods() / "voicechat-old.jar", "old");
  put(mods() / "voicechat-old.jar.disabled", "off");
  ASSERT_TRUE(stage_mods(ctx()));
  EXPECT_EQ(server.count_prefix("/cdn/"), 0u);
  EXPECT_EQ(slurp(mods() / voice), "kept as it is");
  EXPECT_EQ(mod_names(), (std::vector<std::string>{api_jar(), voice, "voicechat-old.jar.disabled"}));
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
    for (const auto& f : c.files) services.serve_voice_chat_file(f["filename"].get<std::string>(), c.what);
    // Only the first version counts.
    services.serve_voice_chat_versions(
        Json::array({Json{{"files", c.files}}, Json{{"files", Json::array({file("voicechat-z.jar", true)})}}}));
    run.clear_events();
    ASSERT_TRUE(stage_mods(ctx())) << c.what;
    EXPECT_EQ(slurp(mods() / c.expected), c.what) << c.what;
    EXPECT_EQ(find_installed_jar(mods(), kVoiceChatPrefix), c.expected) << c.what;
    EXPECT_EQ(reports().size(), 2u) << c.what;
  }
}

TEST_F(ModsStage, VoiceChatFailuresNeverStopTheInstall) {
  put(mods() / api_jar(), "api");
  struct Case {
    const char* what;
    std::function<void()> serve;
    std::string report;  // after "Simple Voice Chat could not be installed: "
  };
  std::string list_url = services.base(FakeServices::voice_chat_versions_path()) +
                         "?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21.4%22%5D";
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
  services.serve_voice_chat_versions(list(sha1_hex("voice").substr(0, 39)));
  ASSERT_TRUE(stage_mods(ctx()));
  EXPECT_EQ(slurp(mods() / voice), "voice");
}

}  // namespace

namespace {

TEST_F(ModsStage, VoiceChatQueryKeepsTheVersionOneValue) {
  put(mods() / api_jar(), "api");
  services.serve_voice_chat(voice, "voice");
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
