#pragma once
// The mods commands through the real dispatcher: an application on a temporary data folder
// with one Minecraft 1.21.4 profile, and the fake catalogue on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "content/meta_store.hpp"
#include "fake_modrinth.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace qvtest {

class ModsTest : public ::testing::Test {
 protected:
  ModsTest() {
    qv::Endpoints endpoints;
    modrinth.point(endpoints);
    app = std::make_unique<TestApp>(std::vector<std::string>{"quorvane"}, endpoints);
    EXPECT_TRUE(app->setup());
    qv::Json form = qvtest::profile_form({{"name", "Modded"}});
    auto created = app->call("profile_create", {{"input", form}});
    EXPECT_TRUE(created) << created.error();
    id = (*created)["id"];
    instance = app->data_dir() / "instances" / id;
    mods = instance / "mods";
  }

  std::expected<qv::Json, std::string> call(const std::string& cmd, qv::Json args = qv::Json::object()) {
    if (!args.contains("id")) args["id"] = id;
    return app->call(cmd, std::move(args));
  }
  std::vector<std::string> mod_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(mods, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  qv::MetaStore<qv::ModMeta> store() const { return qv::load_mods_meta(instance); }
  void record(const std::string& file, qv::ModMeta meta) {
    auto s = store();
    s.files[file] = std::move(meta);
    ASSERT_TRUE(qv::save_mods_meta(instance, s));
  }
  void mark_running() {
    app->launch()->running_games.lock()->emplace(id, [] {});
  }

  FakeServer server;
  FakeModrinth modrinth{server};
  std::unique_ptr<TestApp> app;
  std::string id;
  std::filesystem::path instance, mods;
};

}  // namespace qvtest
