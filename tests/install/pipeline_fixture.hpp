#pragma once
// A stage-level fixture: a temporary data directory, the fake services, a settings snapshot
// with a real HTTP client, a profile and a progress reporter that records every report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/profiles.hpp"
#include "install/fake_services.hpp"
#include "install/install.hpp"
#include "net/http.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace qvtest {

struct Report {
  std::string stage, text;
  std::uint64_t done = 0, total = 0;
  bool operator==(const Report&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "(" << r.stage << ", " << r.text << ", " << r.done << ", " << r.total << ")";
}

class StageTest : public ::testing::Test {
 protected:
  StageTest() : progress([this](std::string_view stage, std::string_view text, std::uint64_t done, std::uint64_t total) {
                  reports.push_back(Report{std::string(stage), std::string(text), done, total});
                }) {
    services.point(endpoints);
    snapshot.data_dir = tmp.path() / "data";
    snapshot.http = std::make_shared<qv::HttpClient>(*qv::HttpClient::create());
    profile.id = "p1";
    profile.input = qv::default_profile_input("Test");
    profile.input.mcVersion = "1.21.4";
    profile.input.loaderVersion = "0.16.10";
    profile.input.fabricApiVersion = "0.119.2+1.21.4";
  }

  qv::InstallContext ctx() { return qv::InstallContext{snapshot, endpoints, profile, progress, repair}; }
  std::filesystem::path mods() const { return snapshot.data_dir / "instances" / profile.id / "mods"; }
  std::vector<std::string> report_texts(const std::string& stage) const {
    std::vector<std::string> out;
    for (const auto& r : reports)
      if (r.stage == stage) out.push_back(r.text);
    return out;
  }
  std::vector<std::string> mod_names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(mods(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir tmp;
  FakeServer server;
  FakeServices services{server};
  qv::Endpoints endpoints;
  qv::SettingsSnapshot snapshot;
  qv::Profile profile;
  std::vector<Report> reports;
  qv::ProgressReporter progress;
  bool repair = false;
};

}  // namespace qvtest
