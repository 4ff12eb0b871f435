// The update install: the refusals, the progress events, the signature check that always runs,
// and a well-signed installer started detached while the launcher asks to end with 0.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <future>

#include "updater/install.hpp"
#include "updater/updater_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using qv::Json;
using qvtest::SigAlgorithm;

class Install : public qvtest::UpdaterFixture {
 protected:
  // Handlers of this fixture's server wait on its members: they are let go and the server is
  // stopped (every handler returned) before the members go.
  void TearDown() override {
    release_stall();
    server.stop();
  }

  // A shell script standing in for the installer: it writes its own path, its arguments and
  // the modes of itself and its folder to the marker file (complete or not at all).
  std::string installer() const {
    std::string m = marker().string();
    return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + m + ".tmp'\nstat -c %a \"$0\" \"$(dirname \"$0\")\" >> '" +
           m + ".tmp'\nmv '" + m + ".tmp' '" + m + "'\n";
  }
  fs::path marker() const { return cache.path() / "installer-ran"; }

  void offer(const std::string& signature, const std::string& path = "/files/installer") {
    set_pending({"1.2.0", "1.1.8", server.url() + path, signature, ""});
  }
  std::vector<Json> progress() const { return app->shell.events_named("update-progress"); }
  std::vector<fs::path> left_in_download_dir() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(settings().download_dir, ec)) out.push_back(e.path());
    return out;
  }

  // Blocks a handler until the test ends (a stalled server), with a bound.
  void stall() {
    std::unique_lock lk(stall_mutex_);
    stall_cv_.wait_for(lk, std::chrono::seconds(60), [&] { return stall_released_; });
  }
  void release_stall() {
    std::lock_guard lk(stall_mutex_);
    stall_released_ = true;
    stall_cv_.notify_all();
  }

 private:
  std::mutex stall_mutex_;
  std::condition_variable stall_cv_;
  bool stall_released_ = false;
};

TEST_F(Install, AWellSignedInstallerIsStartedAndTheLauncherEnds) {
  for (auto alg : {SigAlgorithm::Ed, SigAlgorithm::ED}) {
    fs::remove(marker());
    std::string bytes = installer();
    server.serve("/files/installer", bytes);
    offer(key.sign(bytes, {.algorithm = alg}));
    auto answer = app->call("launcher_update_install");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(app->shell.exit_code(), 0);
    EXPECT_FALSE(pending());
    ASSERT_TRUE(qvtest::wait_for_file(marker())) << "the installer did not run";
    std::istringstream lines(qvtest::read_text(marker()));
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    ASSERT_EQ(got.size(), 6u) << qvtest::read_text(marker());
    EXPECT_EQ(fs::path(got[0]).parent_path(), settings().download_dir);
    EXPECT_EQ(got[1], "--passive");
    EXPECT_EQ(got[2], "--relaunch");
    EXPECT_EQ(got[3], "/opt/quorvane/quorvane-launcher");
    EXPECT_EQ(got[4], "700") << "the installer file";
    EXPECT_EQ(got[5], "700") << "its folder";
    EXPECT_EQ(qvtest::read_text(got[0]), bytes);

    auto events = progress();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].dump(),
              Json({{"stage", "download"}, {"done", bytes.size()}, {"total", bytes.size()}}).dump());
    EXPECT_EQ(events.back().dump(), R"({"stage":"install","done":0,"total":null})");
    auto req = server.requests().back();
    EXPECT_EQ(req.header("Accept"), "application/octet-stream");
  }
}

TEST_F(Install, CheckThenInstallThroughTheCommands) {
  std::string bytes = installer();
  server.serve("/files/quorvane-1.2.0", bytes);
  server.serve("/files/quorvane-1.2.0.sig", key.sign(bytes));
  serve_list(
      {{"live", "1.2.0"}, {"releases", {{{"version", "1.2.0"}, {"url", "/files/quorvane-1.2.0"}, {"signed", true}}}}});
  auto info = app->call("launcher_update_check");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["version"], "1.2.0");
  auto answer = app->call("launcher_update_install");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(qvtest::wait_for_file(marker()));
  EXPECT_EQ(app->shell.exit_code(), 0);
}

TEST_F(Install, RefusalsComeInOrderAndOnlyTheLastUsesNothingUp) {
  struct Case {
    const char* name;
    bool game, busy, has_update;
    const char* message;
    bool pending_after;
  };
  const Case cases[] = {
      {"a game and a busy profile: the game wins", true, true, true, qv::kUpdateGameRunning, true},
      {"a busy profile", false, true, true, qv::kUpdateProfileBusy, true},
      {"nothing pending", false, false, false, qv::kNoUpdateReady, false},
      {"a game with nothing pending", true, false, false, qv::kUpdateGameRunning, false},
  };
  for (const auto& c : cases) {
    app->launch()->running_games.lock()->clear();
    app->state()->busy.lock()->clear();
    if (c.game) app->launch()->running_games.lock()->emplace("p-game", qv::KillSender{});
    if (c.busy) app->state()->busy.lock()->emplace("p-busy", qv::BusyWith::Install);
    {
      std::lock_guard lk(slot()->mutex);
      slot()->update.reset();
    }
    if (c.has_update) offer("sig");
    auto answer = app->call("launcher_update_install");
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.message) << c.name;
    EXPECT_EQ(static_cast<bool>(pending()), c.pending_after) << c.name;
  }
  EXPECT_EQ(server.requests().size(), 0u) << "a refusal downloads nothing";
  EXPECT_TRUE(progress().empty());
}

TEST_F(Install, ANotFoundInstallerFailsWithTheStatusAndUsesUpTheUpdate) {
  server.serve("/files/installer", "not here", 404, "text/plain");
  offer(key.sign("x"));
  auto answer = app->call("launcher_update_install");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Launcher update: `Download request failed with status: 404 Not Found`");
  EXPECT_TRUE(progress().empty()) << "no download event for an error answer";
  EXPECT_FALSE(pending());
  auto again = app->call("launcher_update_install");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), qv::kNoUpdateReady);
}

TEST_F(Install, EverySignatureFailureRunsNothing) {
  std::string bytes = installer();
  std::string flipped = bytes;
  flipped[bytes.size() / 2] ^= 0x01;
  qvtest::TestKey other;
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    std::string reason;
  };
  const Case cases[] = {
      {"a flipped byte (hashed)", flipped, key.sign(bytes), "the signature does not match the installer"},
      {"a flipped byte (plain)", flipped, key.sign(bytes, {.algorithm = SigAlgorithm::Ed}),
       "the signature does not match the installer"},
      {"another key", bytes, other.sign(bytes), "the signature was made with another key"},
      {"another key id", bytes, key.sign(bytes, {.wrong_key_id = true}), "the signature was made with another key"},
      {"a changed trusted comment", bytes, key.sign(bytes, {.tamper_trusted = true}),
       "the signature's trusted comment does not match"},
      {"signed for an older version (a downgrade offered as 1.2.0)", bytes,
       key.sign(bytes, {.trusted_comment = "timestamp:1765000000\tfile:installer\tversion:1.0.0"}),
       "the signature was made for version 1.0.0, not for the offered 1.2.0"},
      {"a signature that names no version", bytes,
       key.sign(bytes, {.trusted_comment = "timestamp:1765000000\tfile:installer"}), "the signature names no version"},
      {"no signature at all", bytes, "", "the signature could not be decoded"},
      {"an undecodable signature", bytes, "not base64 !!", "the signature could not be decoded"},
  };
  for (const auto& c : cases) {
    server.serve("/files/installer", c.served);
    offer(c.signature);
    std::size_t events_before = progress().size();
    auto answer = app->call("launcher_update_install");
    ASSERT_FALSE(answer) << c.name;
    EXPECT_TRUE(answer.error().starts_with("Launcher update: " + c.reason)) << c.name << ": " << answer.error();
    auto events = progress();
    ASSERT_GT(events.size(), events_before) << c.name;
    EXPECT_EQ(events.back()["stage"], "install") << c.name << ": the install event comes before the check";
    EXPECT_FALSE(pending()) << c.name;
    EXPECT_TRUE(left_in_download_dir().empty()) << c.name << ": nothing is written";
  }
  EXPECT_FALSE(app->shell.exit_code());
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(Install, AnInstallerThatCannotStartIsRemoved) {
  const std::string bytes =
      "\x7f"
      "not a program";
  server.serve("/files/installer", bytes);
  offer(key.sign(bytes));
  auto answer = app->call("launcher_update_install");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Launcher update: the installer could not be started: ")) << answer.error();
  EXPECT_TRUE(left_in_download_dir().empty());
  EXPECT_FALSE(app->shell.exit_code());
  EXPECT_FALSE(pending());
}

TEST_F(Install, AProfileBusyByTheEndOfTheDownloadKeepsTheInstallerFromStarting) {
  std::string bytes = installer();
  auto state = app->state();
  server.on("GET", "/files/installer", [&, state](const httplib::Request&, httplib::Response& res) {
    state->busy.lock()->emplace("p-started-meanwhile", qv::BusyWith::Install);
    res.set_content(bytes, "application/octet-stream");
  });
  offer(key.sign(bytes));
  auto answer = app->call("launcher_update_install");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), qv::kUpdateProfileBusy);
  EXPECT_FALSE(pending());
  EXPECT_TRUE(left_in_download_dir().empty()) << "the written installer is removed";
  EXPECT_FALSE(app->shell.exit_code());
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(Install, SlowPiecesAreThrottledAndTheLastOneIsReported) {
  // Many short-paced pieces: even on a loaded machine most of them fall inside one throttle
  // interval, so only some are reported.
  const std::string bytes(1024 * 1024, 'q');
  const std::size_t piece = 4096;
  server.on("GET", "/files/installer", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(bytes.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // Paced pieces: a slow line, not a wait for work.
                               std::this_thread::sleep_for(std::chrono::milliseconds(5));
                               sink.write(bytes.data() + offset, std::min(piece, bytes.size() - offset));
                               return true;
                             });
  });
  offer(key.sign("other bytes"));  // the download is what is looked at here
  auto answer = app->call("launcher_update_install");
  ASSERT_FALSE(answer);
  auto events = progress();
  ASSERT_GE(events.size(), 3u);
  EXPECT_LT(events.size(), bytes.size() / piece + 1) << "not every piece is reported";
  EXPECT_EQ(events.back().dump(), R"({"stage":"install","done":0,"total":null})");
  std::uint64_t last = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["stage"], "download");
    EXPECT_EQ(events[i]["total"], bytes.size());
    EXPECT_GT(events[i]["done"].get<std::uint64_t>(), last);
    last = events[i]["done"];
  }
  EXPECT_LE(events[0]["done"].get<std::uint64_t>(), piece) << "the first piece is reported at once";
  EXPECT_EQ(last, bytes.size()) << "the piece that completes the total is always reported";
}

TEST_F(Install, WithoutContentLengthEveryTotalIsNull) {
  const std::string bytes(32 * 1024, 'q');
  server.on("GET", "/files/installer", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= bytes.size()) {
        sink.done();
        return true;
      }
      sink.write(bytes.data() + offset, 4096);
      return true;
    });
  });
  offer(key.sign("other bytes"));
  auto answer = app->call("launcher_update_install");
  ASSERT_FALSE(answer);
  auto events = progress();
  ASSERT_GE(events.size(), 2u);
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_TRUE(events[i]["total"].is_null()) << events[i].dump();
  EXPECT_EQ(events.back()["stage"], "install");
}

TEST_F(Install, AStalledDownloadEndsAfterTheReadTimeOut) {
  auto s = settings();
  s.stall_timeout = std::chrono::seconds(1);
  use_settings(s);
  server.on("GET", "/files/installer", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) {
                                 sink.write("0123456789", 10);
                                 return true;
                               }
                               stall();
                               return false;
                             });
  });
  offer(key.sign("x"));
  auto answer = app->call("launcher_update_install");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Launcher update: the download stalled: no data arrived for 1 s");
  EXPECT_FALSE(pending());
  EXPECT_TRUE(left_in_download_dir().empty());
}

TEST_F(Install, StoppingTheTaskEndsTheDownload) {
  server.on("GET", "/files/installer", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) {
                                 sink.write("0123456789", 10);
                                 return true;
                               }
                               stall();
                               return false;
                             });
  });
  offer(key.sign("x"));
  auto answer = std::async(std::launch::async, [&] { return app->call("launcher_update_install"); });
  ASSERT_TRUE(app->shell.wait_for_event("update-progress"));
  EXPECT_TRUE(app->app->tasks.stop("launcher_update_install"));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto r = answer.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Launcher update: the download was stopped");
}

TEST(ProgressThrottle, ReportsTheFirstPieceThenAtMostOnePer80msAndTheCompletingPiece) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  qv::ProgressThrottle t([&] { return now; });
  struct Step {
    int advance_ms;
    std::size_t length;
    std::optional<std::uint64_t> total;
    std::optional<std::uint64_t> reported;  // the event's done, when one is sent
  };
  const Step steps[] = {
      {0, 10, 100, 10},                                         // the first piece at once
      {79, 10, 100, {}},                                        // too soon
      {1, 10, 100, 30},                                         // 80 ms after the last event
      {40, 10, 100, {}}, {39, 10, 100, {}}, {0, 50, 100, 100},  // completes the known total
  };
  for (const auto& s : steps) {
    now += std::chrono::milliseconds(s.advance_ms);
    auto e = t.on_chunk(s.length, s.total);
    ASSERT_EQ(e.has_value(), s.reported.has_value()) << t.received();
    if (e) {
      EXPECT_EQ(e->dump(), Json({{"stage", "download"}, {"done", *s.reported}, {"total", 100}}).dump());
    }
  }

  qv::ProgressThrottle unknown([&] { return now; });
  ASSERT_TRUE(unknown.on_chunk(5, std::nullopt));
  EXPECT_FALSE(unknown.on_chunk(5, std::nullopt)) << "without a total the last piece waits for the 80 ms";
  now += std::chrono::milliseconds(80);
  auto e = unknown.on_chunk(5, std::nullopt);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->dump(), R"({"stage":"download","done":15,"total":null})");
}

TEST(DownloadDir, FollowsTheCacheFolder) {
  setenv("XDG_CACHE_HOME", "/var/tmp/qv-cache", 1);
  EXPECT_EQ(qv::default_download_dir(), fs::path("/var/tmp/qv-cache/net.quorvane.launcher/update"));
  setenv("XDG_CACHE_HOME", "relative/is/ignored", 1);
  setenv("HOME", "/home/player", 1);
  EXPECT_EQ(qv::default_download_dir(), fs::path("/home/player/.cache/net.quorvane.launcher/update"));
}

// An endless body stops at the cap: memory stays flat (the body goes to the file as it
// arrives) and nothing is left behind.
TEST_F(Install, AnEndlessInstallerStopsAtTheCapAndLeavesNothing) {
  auto s = settings();
  s.max_installer_bytes = 1 << 20;
  use_settings(s);
  std::atomic<std::uint64_t> sent{0};
  server.on("GET", "/files/installer", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
      static const std::string piece(64 * 1024, 'e');
      sent += piece.size();
      // Bounded so that a launcher that never stops cannot hang the test.
      return sent < (64u << 20) && sink.write(piece.data(), piece.size());
    });
  });
  offer(key.sign("x"));
  auto answer = app->call("launcher_update_install");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Launcher update: the installer is larger than 1 MiB");
  EXPECT_LT(sent.load(), 64u << 20) << "the download ended at the cap, not at the server's end";
  EXPECT_TRUE(left_in_download_dir().empty());
  EXPECT_FALSE(pending());
  EXPECT_FALSE(fs::exists(marker()));
}

// Every redirect hop is checked, not only the last address: a clear-text hop to another
// machine on the way back to this one is refused before anything is sent to it.
TEST_F(Install, AClearTextHopOnTheWayIsRefused) {
  const std::string outside_address = qvtest::non_loopback_address();
  ASSERT_FALSE(outside_address.empty()) << "this machine needs an address that is not loopback";
  qvtest::FakeServer outside(outside_address);
  const std::string bytes = installer();
  server.serve("/files/installer", bytes);
  outside.on("GET", "/hop", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", server.url() + "/files/installer");
  });
  server.on("GET", "/files/start", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", outside.url() + "/hop");
  });
  offer(key.sign(bytes), "/files/start");
  auto answer = app->call("launcher_update_install");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Launcher update: error sending request for url (" + server.url() +
                                "/files/start): redirected to an address that is not https");
  EXPECT_EQ(outside.requests().size(), 0u);
  EXPECT_EQ(server.count("/files/installer"), 0u);
  EXPECT_TRUE(left_in_download_dir().empty());
  EXPECT_FALSE(fs::exists(marker()));
}

// Data that keeps arriving, only too slowly, is not called a stall.
TEST_F(Install, ADownloadBelowTheSpeedFloorSaysSo) {
  auto s = settings();
  s.stall_timeout = std::chrono::seconds(1);
  use_settings(s);
  server.on("GET", "/files/installer", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
      // A slow line: a few bytes every 100 ms, far below 1024 bytes a second; bounded.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return offset < 2000 && sink.write("0123456789", 10);
    });
  });
  offer(key.sign("x"));
  auto answer = app->call("launcher_update_install");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Launcher update: the download was too slow: fewer than 1024 bytes a second arrived for 1 s");
  EXPECT_TRUE(left_in_download_dir().empty());
}

}  // namespace
