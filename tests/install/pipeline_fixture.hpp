#pragma once
// The stage fixture of the Java, mods and client stages: a temporary data directory, the fake
// services and an InstallRun (fake_mirror.hpp) pointed at them, with the test's profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/profiles.hpp"
#include "install/fake_mirror.hpp"
#include "install/fake_services.hpp"
#include "install/install.hpp"
#include "install/mods.hpp"
#include "net/http.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace qvtest {

class StageTest : public ::testing::Test {
 protected:
  qv::InstallContext ctx() { return run.context(); }
  std::vector<ProgressEvent> reports() const { return run.events(); }
  std::filesystem::path mods() const { return snapshot.data_dir / "instances" / profile.id / "mods"; }
  std::vector<std::string> report_texts(const std::string& stage) const {
    std::vector<std::string> out;
    for (const auto& r : run.events())
      if (r.stage == stage) out.push_back(r.text);
    return out;
  }
  std::vector<std::string> mod_names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(mods(), ec))
      if (e.path().filename() != qv::kManagedRecordName) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir tmp;
  FakeServer server;
  FakeServices services{server};
  InstallRun run{tmp.path() / "data", pointed_endpoints(services), stage_profile()};
  // The run's parts under the names the stage calls take.
  qv::SettingsSnapshot& snapshot = run.snapshot;
  qv::Endpoints& endpoints = run.endpoints;
  qv::Profile& profile = run.profile;
  qv::ProgressReporter& progress = run.progress;
  bool& repair = run.repair;

 private:
  static qv::Endpoints pointed_endpoints(const FakeServices& fakes) {
    qv::Endpoints e;
    fakes.point(e);
    return e;
  }
  static qv::Profile stage_profile() {
    qv::Profile p;
    p.id = "p1";
    p.input = qv::default_profile_input("Test");
    p.input.mcVersion = "1.21.4";
    p.input.loaderVersion = "0.16.10";
    p.input.fabricApiVersion = "0.119.2+1.21.4";
    return p;
  }
};

}  // namespace qvtest
