#pragma once
// An application set up on a temporary data directory with the download server pointed at a
// fake one, and the updater's settings replaced by a throwaway key and fixed paths.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/fake_server.hpp"
#include "support/test_app.hpp"
#include "updater/test_signing.hpp"
#include "updater/update_slot.hpp"

namespace qvtest {

class UpdaterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::Endpoints e;
    e.downloads = server.url();
    app = std::make_unique<TestApp>(std::vector<std::string>{"quorvane"}, e);
    ASSERT_TRUE(app->setup());
    use_settings(settings());
  }

  qv::UpdaterSettings settings() const {
    qv::UpdaterSettings s;
    s.public_key = key.public_key_base64();
    s.current_version = "1.1.8";
    s.download_dir = cache.path() / "update";
    s.launcher_path = "/opt/quorvane/quorvane-launcher";
    return s;
  }
  void use_settings(qv::UpdaterSettings s) {
    app->app->states.manage(std::make_shared<qv::LauncherUpdateSlot>(std::move(s)));
  }
  std::shared_ptr<qv::LauncherUpdateSlot> slot() const { return app->app->states.get<qv::LauncherUpdateSlot>(); }
  std::shared_ptr<qv::PendingUpdate> pending() const {
    std::lock_guard lk(slot()->mutex);
    return slot()->update;
  }
  void set_pending(qv::PendingUpdate u) {
    std::lock_guard lk(slot()->mutex);
    slot()->update = std::make_shared<qv::PendingUpdate>(std::move(u));
  }
  void serve_list(const qv::Json& list) {
    server.serve("/api/launcher/releases", list.dump(), 200, "application/json");
  }

  FakeServer server;
  TestKey key;
  TempDir cache;
  std::unique_ptr<TestApp> app;
};

// Waits for a file to appear, up to the limit.
inline bool wait_for_file(const std::filesystem::path& p, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(p)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace qvtest
