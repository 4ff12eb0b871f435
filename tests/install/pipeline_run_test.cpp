// The whole install through the real dispatcher (and through the headless driver): stage
// order and texts, the record on the profile, the repair flag, failures anywhere, the busy guard.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iostream>

#include "core/store.hpp"
#include "install/client.hpp"
#include "install/fake_mirror.hpp"
#include "pipeline_fixture.hpp"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

namespace {

FakeMirror::Options default_versions() {
  FakeMirror::Options o;
  o.mc = kDefaultMcVersion;  // the versions of the profile that start-up creates
  o.loader = kDefaultLoaderVersion;
  return o;
}

// The mirror and the other services, serving the default profile's versions.
struct Fakes {
  Fakes() {
    services.serve_all(kDefaultFabricApiVersion);
    endpoints = mirror.endpoints();
    services.point(endpoints);
  }
  FakeMirror mirror{default_versions()};
  FakeServer server;
  FakeServices services{server};
  Endpoints endpoints;
};

// Both fake servers, and an App started through the real setup hook against them.
class Pipeline : public ::testing::Test {
 protected:
  Pipeline() {
    app = std::make_unique<TestApp>(std::vector<std::string>{"quorvane"}, fakes.endpoints);
    EXPECT_TRUE(app->setup());
    id = app->state()->profiles.lock()->profiles.at(0).id;
  }

  std::expected<Json, std::string> install(bool repair) {
    return app->call("profile_install", Json{{"id", id}, {"repair", repair}});
  }
  std::vector<ProgressEvent> progress() const {
    std::vector<ProgressEvent> out;
    for (const auto& p : app->shell.events_named("progress")) {
      EXPECT_EQ(p["profileId"], id);
      out.push_back({p["stage"], p["text"], p["done"], p["total"]});
    }
    return out;
  }
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& r : progress())
      if (out.empty() || out.back() != r.stage) out.push_back(r.stage);
    return out;
  }
  fs::path data() const { return app->data_dir(); }
  fs::path mods() const { return data() / "instances" / id / "mods"; }
  Profile stored() { return *find_profile(*app->state()->profiles.lock(), id); }

  Fakes fakes;
  FakeMirror& mirror = fakes.mirror;
  FakeServer& services_server = fakes.server;
  FakeServices& services = fakes.services;
  std::unique_ptr<TestApp> app;
  std::string id;
};

const std::vector<std::string> kAllStages{"version", "libraries", "assets", "java", "mods", "quorvane", "done"};

TEST_F(Pipeline, InstallRunsEveryStageAndRecordsTheProfile) {
  auto answer = install(false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["id"], id);
  EXPECT_EQ((*answer)["installed"], true);
  EXPECT_EQ((*answer)["quorvaneVersion"], "1.5");
  EXPECT_EQ(stages(), kAllStages);

  auto reports = progress();
  EXPECT_EQ(reports.front(), (ProgressEvent{"version", "Loading version info", 0, 0}));
  EXPECT_EQ(reports.back(), (ProgressEvent{"done", "Ready", 0, 0}));
  // The later stages' lines; of the counts only the last is sure to pass the throttle.
  std::vector<ProgressEvent> tail;
  for (const auto& r : reports)
    if ((r.stage == "java" || r.stage == "mods" || r.stage == "quorvane") && r.done == r.total) tail.push_back(r);
  EXPECT_EQ(tail, (std::vector<ProgressEvent>{{"java", "Checking Java", 0, 0},
                                              {"java", "Downloading Java", 3, 3},
                                              {"mods", "Checking Fabric API", 0, 0},
                                              {"mods", "Checking Simple Voice Chat", 0, 0},
                                              {"quorvane", "Checking Quorvane", 0, 0},
                                              {"quorvane", "Downloading Quorvane 1.5", 0, 0}}));

  // What the launch will need is on disk.
  EXPECT_TRUE(fs::is_regular_file(data() / "shared" / "runtime" / "java-runtime-delta" / "bin" / "java"));
  EXPECT_TRUE(fs::is_regular_file(
      data() / mirror.file("shared/versions/" + mirror.options.mc + "/" + mirror.options.mc + ".jar").dest));
  EXPECT_EQ(slurp(mods() / "quorvane-1.5.jar"), "quorvane client 1.5");
  EXPECT_TRUE(fs::is_regular_file(mods() / ("fabric-api-" + std::string(kDefaultFabricApiVersion) + ".jar")));
  EXPECT_TRUE(fs::is_regular_file(mods() / "voicechat-fabric-2.5.30.jar"));

  // The record is in memory and in profiles.json.
  EXPECT_TRUE(stored().installed);
  auto file = load_profile_store(data() / "profiles.json");
  ASSERT_TRUE(file);
  EXPECT_TRUE(find_profile(*file, id)->installed);
  EXPECT_EQ(find_profile(*file, id)->quorvaneVersion, "1.5");
  EXPECT_FALSE(app->state()->busy.lock()->contains(id));
}

// Without repair, everything present: the only requests are the two that every install
// makes, the Simple Voice Chat version list and the client file list.
TEST_F(Pipeline, SecondRunWithoutRepairAsksOnlyForTheVoiceChatAndClientLists) {
  ASSERT_TRUE(install(false));
  mirror.server.clear_log();
  services_server.clear_log();
  auto answer = install(false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["installed"], true);
  EXPECT_TRUE(mirror.server.requests().empty());
  // The two checks run side by side: in either order.
  std::vector<std::string> asked;
  for (const auto& r : services_server.requests()) asked.push_back(r.path);
  std::ranges::sort(asked);
  std::vector<std::string> expected{FakeServices::voice_chat_versions_path(), FakeServices::client_files_path()};
  std::ranges::sort(expected);
  EXPECT_EQ(asked, expected);
  EXPECT_EQ(progress().back(), (ProgressEvent{"done", "Ready", 0, 0}));
}

TEST_F(Pipeline, RepairFetchesTheDescriptionsAndChecksTheRuntimeAgain) {
  ASSERT_TRUE(install(false));
  mirror.server.clear_log();
  services_server.clear_log();
  // A damaged runtime file of the right size is only found by a repair.
  fs::path modules = data() / "shared" / "runtime" / "java-runtime-delta" / "lib" / "modules";
  put(modules, std::string(3000, 'x'));
  ASSERT_TRUE(install(false));
  EXPECT_EQ(slurp(modules), std::string(3000, 'x'));

  auto answer = install(true);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(slurp(modules), std::string(3000, 'm'));
  EXPECT_EQ(mirror.server.count(mirror.manifest_path()), 1u);
  EXPECT_EQ(mirror.server.count(mirror.fabric_path()), 1u);
  EXPECT_EQ(services_server.count(services.runtime_index_path()), 1u);
  // The managed jars are checked against their sources' hashes, and sound ones are kept.
  const std::string api = services.fabric_api_path(kDefaultFabricApiVersion);
  EXPECT_EQ(services_server.count(api + ".sha1"), 1u);
  EXPECT_EQ(services_server.count(api), 0u);
  EXPECT_EQ(services_server.count_prefix("/cdn/"), 0u);
  EXPECT_EQ(services_server.count_prefix("/dl/download/"), 0u);
}

TEST_F(Pipeline, RunningGameRefusesTheInstallWithoutEvents) {
  app->launch()->running_games.lock()->emplace(id, [] {});
  auto answer = install(false);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "This profile is already running.");
  EXPECT_TRUE(app->shell.events_named("progress").empty());

  auto missing = app->call("profile_install", Json{{"id", "nope"}, {"repair", false}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Profile not found.");
  EXPECT_FALSE(app->state()->busy.lock()->contains("nope"));
}

TEST_F(Pipeline, SecondInstallEditAndDeleteDuringAnInstallAreRefused) {
  // The client list answers only when the test lets it: the first install waits in its
  // last stage while the other commands come in.
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  services_server.on("GET", FakeServices::client_files_path(), [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lk(m);
    entered = true;
    cv.notify_all();
    cv.wait_for(lk, std::chrono::seconds(30), [&] { return release; });
    res.set_content(qv::to_compact(Json::array({Json{{"name", "quorvane-1.5.jar"}}})), "application/json");
  });
  std::promise<std::expected<Json, std::string>> first;
  Call call{"profile_install", Json{{"id", id}, {"repair", false}}, false,
            [&](std::expected<Json, std::string> a) { first.set_value(std::move(a)); }};
  ASSERT_TRUE(invoke_handler(*app->app, std::move(call)));
  {
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return entered; }));
  }
  std::size_t events_before = app->shell.events_named("progress").size();

  auto second = install(true);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "This profile is already being installed or started.");
  auto removal = app->call("profile_delete", Json{{"id", id}, {"deleteFiles", true}});
  ASSERT_FALSE(removal);
  EXPECT_EQ(removal.error(),
            "This profile is being installed. Wait until it has finished before deleting the profile.");
  // An edit would have the install record versions it never installed.
  Profile before = *find_profile(*app->state()->profiles.lock(), id);
  ProfileInput other = before.input;
  other.mcVersion = "1.20.1";
  auto edit = app->call("profile_update", Json{{"id", id}, {"input", serialize_profile_input(other)}});
  ASSERT_FALSE(edit);
  EXPECT_EQ(edit.error(), "This profile is being installed. Wait until it has finished before editing the profile.");
  EXPECT_EQ(app->shell.events_named("progress").size(), events_before);

  {
    std::lock_guard lk(m);
    release = true;
  }
  cv.notify_all();
  auto future = first.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto answer = future.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["quorvaneVersion"], "1.5");
  EXPECT_EQ((*answer)["mcVersion"], before.input.mcVersion);
  EXPECT_FALSE(app->state()->busy.lock()->contains(id));
  EXPECT_TRUE(fs::is_directory(data() / "instances" / id));
  // The guard is gone: the next install is accepted.
  EXPECT_TRUE(install(false));
}

// One breakage per stage; each ends the run with its own text, no "done" and no record.
TEST(PipelineFailures, AFailureAnywhereMeansNoDoneAndNoRecord) {
  struct Case {
    const char* stage;  // the last stage reported before the failure
    std::function<void(FakeMirror&, FakeServices&, TestApp&, const std::string&)> break_it;
    std::string error;
  };
  const std::vector<Case> cases{
      {"version",
       [](FakeMirror& m, FakeServices&, TestApp&, const std::string&) {
         m.manifest["versions"] = Json::array();
         m.publish();
       },
       std::string("Minecraft ") + kDefaultMcVersion + " does not exist."},
      // Found before the stage reports anything of its own.
      {"version",
       [](FakeMirror& m, FakeServices&, TestApp&, const std::string&) {
         m.vanilla["downloads"].erase("client");
         m.publish();
       },
       "The Minecraft version has no client download."},
      {"assets",
       [](FakeMirror& m, FakeServices&, TestApp&, const std::string&) {
         m.asset_index["objects"]["bad"] = Json{{"hash", "xyz"}, {"size", 1}};
         m.publish();
       },
       "The asset index contains an invalid hash."},
      {"java",
       [](FakeMirror&, FakeServices& s, TestApp&, const std::string&) { s.serve_runtime_index(Json::object()); },
       "Mojang offers no Java runtime \"java-runtime-delta\" for linux. Set a Java path in the settings."},
      {"mods",
       [](FakeMirror&, FakeServices&, TestApp& app, const std::string& id) {
         find_profile(*app.state()->profiles.lock(), id)->input.fabricApiVersion = "0.1/../..";
       },
       "Invalid Fabric API version: \"0.1/../..\""},
      {"quorvane",
       [](FakeMirror&, FakeServices& s, TestApp&, const std::string&) { s.serve_client_files(Json::array()); },
       "The download server offers no Quorvane release yet."},
  };
  for (const Case& c : cases) {
    Fakes f;
    TestApp app({"quorvane"}, f.endpoints);
    ASSERT_TRUE(app.setup());
    std::string id = app.state()->profiles.lock()->profiles.at(0).id;
    c.break_it(f.mirror, f.services, app, id);
    std::string before = slurp(app.data_dir() / "profiles.json");

    auto answer = app.call("profile_install", Json{{"id", id}, {"repair", false}});
    ASSERT_FALSE(answer) << c.stage;
    EXPECT_EQ(answer.error(), c.error) << c.stage;
    auto events = app.shell.events_named("progress");
    ASSERT_FALSE(events.empty()) << c.stage;
    EXPECT_EQ(events.back()["stage"].get<std::string>(), c.stage) << c.stage;
    for (const auto& ev : events) EXPECT_NE(ev["stage"].get<std::string>(), "done") << c.stage;
    EXPECT_FALSE(find_profile(*app.state()->profiles.lock(), id)->installed) << c.stage;
    EXPECT_EQ(slurp(app.data_dir() / "profiles.json"), before) << c.stage;
    // The guard went with the failed run.
    EXPECT_FALSE(app.state()->busy.lock()->contains(id)) << c.stage;
  }
}

TEST_F(Pipeline, InvalidVersionEndsTheRunBeforeAnyReport) {
  find_profile(*app->state()->profiles.lock(), id)->input.loaderVersion = "0.16/../x";
  auto answer = install(false);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Invalid Fabric Loader version: \"0.16/../x\"");
  EXPECT_TRUE(app->shell.events_named("progress").empty());
  EXPECT_TRUE(mirror.server.requests().empty());
}

// What the launch receives: every field of the outcome filled from its stage.
TEST(PipelineOutcome, InstallProfileHandsOnACompleteOutcome) {
  FakeMirror mirror;
  FakeServer server;
  FakeServices services(server);
  TempDir tmp;
  InstallRun run(tmp.path() / "data", mirror);
  run.profile.id = "outcome";
  services.serve_all(run.profile.input.fabricApiVersion, "2.0");
  services.point(run.endpoints);
  auto outcome = install_profile(run.context());
  ASSERT_TRUE(outcome) << outcome.error().display();

  const fs::path data = tmp.path() / "data";
  const std::string mc = mirror.options.mc;
  EXPECT_EQ(outcome->version.id, "fabric-loader-" + mirror.options.loader + "-" + mc);
  EXPECT_FALSE(outcome->version.inheritsFrom);
  EXPECT_EQ(outcome->client_jar, data / "shared" / "versions" / mc / (mc + ".jar"));
  EXPECT_TRUE(fs::is_regular_file(outcome->client_jar));
  ASSERT_FALSE(outcome->classpath.empty());
  for (const auto& jar : outcome->classpath) {
    EXPECT_NE(jar, outcome->client_jar);
    EXPECT_TRUE(fs::is_regular_file(jar)) << jar;
  }
  for (const auto& jar : outcome->natives) EXPECT_TRUE(fs::is_regular_file(jar)) << jar;
  EXPECT_EQ(outcome->java, data / "shared" / "runtime" / "java-runtime-delta" / "bin" / "java");
  EXPECT_EQ(outcome->asset_index, mirror.options.asset_index);
  EXPECT_EQ(outcome->client_version, "2.0");
  EXPECT_EQ(run.events().back(), (ProgressEvent{"done", "Ready", 0, 0}));
}

// The real driver, started on the fakes' endpoints (or others given) for one request.
class Headless {
 public:
  explicit Headless(Endpoints endpoints) : endpoints_(std::move(endpoints)) {}

  std::vector<Json> run(const Json& request, std::optional<Endpoints> other = std::nullopt) {
    const Endpoints& e = other ? *other : endpoints_;
    std::string env = "env XDG_DATA_HOME='" + (home_.path() / "data").string() + "'";
    for (const auto& entry : Endpoints::entries())
      env += std::string(" QUORVANE_URL_") + entry.name + "='" + e.*(entry.member) + "'";
    fs::path in = home_.path() / "in.jsonl", out = home_.path() / "out.jsonl";
    put(in, request.dump() + "\n");
    std::string cmd = env + " '" QV_HEADLESS_PATH "' < '" + in.string() + "' > '" + out.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<Json> lines;
    std::ifstream f(out);
    for (std::string line; std::getline(f, line);) lines.push_back(Json::parse(line));
    return lines;
  }
  // The id of the profile that start-up creates.
  std::string first_profile() {
    for (const auto& l : run(Json{{"id", 1}, {"cmd", "bootstrap"}}))
      if (l.contains("id") && l["id"] == 1) return l["ok"]["profiles"][0]["id"];
    return {};
  }
  static Json install(const std::string& id) {
    return Json{{"id", 2}, {"cmd", "profile_install"}, {"args", {{"id", id}, {"repair", false}}}};
  }
  static const Json* answer(const std::vector<Json>& lines) {
    for (const auto& l : lines)
      if (l.contains("id") && l["id"] == 2) return &l;
    return nullptr;
  }
  static std::vector<Json> progress(const std::vector<Json>& lines) {
    std::vector<Json> out;
    for (const auto& l : lines)
      if (l.contains("event") && l["event"] == "progress") out.push_back(l["payload"]);
    return out;
  }

 private:
  Endpoints endpoints_;
  TempDir home_;
};

TEST(PipelineHeadless, TheRealDriverReachesReady) {
  Fakes f;
  Headless driver(f.endpoints);
  std::string id = driver.first_profile();
  ASSERT_FALSE(id.empty());

  auto lines = driver.run(Headless::install(id));
  const Json* answer = Headless::answer(lines);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->contains("ok")) << answer->dump();
  EXPECT_EQ((*answer)["ok"]["installed"], true);
  EXPECT_EQ((*answer)["ok"]["quorvaneVersion"], "1.5");
  auto progress = Headless::progress(lines);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(),
            (Json{{"profileId", id}, {"stage", "done"}, {"text", "Ready"}, {"done", 0}, {"total", 0}}));
}

// The pipeline a start runs (repair off) with every file in place, while Modrinth and the
// download server connect and never answer, or refuse: both checks go out side by side and
// are given up after a short wait; the installed jars serve, with the stages' own texts.
TEST(PipelineHeadless, FilesInPlaceDoNotWaitForSilentServers) {
  Fakes f;
  Headless driver(f.endpoints);
  std::string id = driver.first_profile();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(Headless::answer(driver.run(Headless::install(id)))->contains("ok"));

  SilentServer silent;
  for (const std::string& base : {silent.url(), std::string("http://127.0.0.1:1")}) {
    Endpoints e = f.endpoints;
    e.modrinth = base + "/modrinth/v2";
    e.downloads = base + "/dl";
    auto started = std::chrono::steady_clock::now();
    auto lines = driver.run(Headless::install(id), e);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const Json* answer = Headless::answer(lines);
    ASSERT_TRUE(answer) << base;
    ASSERT_TRUE(answer->contains("ok")) << answer->dump();
    EXPECT_EQ((*answer)["ok"]["quorvaneVersion"], "1.5");
    std::vector<std::string> texts;
    for (const auto& p : Headless::progress(lines))
      if (p["stage"] == "mods" || p["stage"] == "quorvane" || p["stage"] == "done") texts.push_back(p["text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"Checking Fabric API", "Checking Simple Voice Chat", "Checking Quorvane",
                                               "Quorvane download server not reachable, using the installed version",
                                               "Ready"}))
        << base;
    std::cout << "[ measured ] whole driver run, files in place, servers at " << base << ": " << took.count()
              << " ms\n";
    // Well below either check's own time-out: neither is waited for in full.
    EXPECT_LT(took, kClientListTimeout) << base;
  }
  // Both checks reached the silent server and were open there at the same time.
  EXPECT_EQ(silent.accepted(), 2);
  EXPECT_EQ(silent.most_open_at_once(), 2);
}

}  // namespace
