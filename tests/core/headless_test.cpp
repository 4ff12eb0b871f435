// The headless command driver end to end: the real executable, a temporary data directory.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "core/store.hpp"
#include "support/test_app.hpp"

namespace fs = std::filesystem;
using qv::Json;

namespace {
struct Run {
  int code = -1;
  std::vector<Json> lines;
};

// Request lines as written, hostile ones included.
Run run_headless_lines(const fs::path& home, const std::vector<std::string>& lines,
                       const std::string& extra_args = "") {
  fs::path in = home / "in.jsonl";
  fs::path out = home / "out.jsonl";
  {
    std::ofstream f(in);
    for (const auto& l : lines) f << l << "\n";
  }
  std::string cmd = "env QUORVANE_URL_BACKEND=http://127.0.0.1:9 XDG_DATA_HOME='" + (home / "data").string() +
                    "' '" QV_HEADLESS_PATH "' " + extra_args + " < '" + in.string() + "' > '" + out.string() +
                    "' 2>/dev/null";
  int status = std::system(cmd.c_str());
  Run run;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream f(out);
  std::string line;
  while (std::getline(f, line)) run.lines.push_back(Json::parse(line));
  return run;
}

Run run_headless(const fs::path& home, const std::vector<Json>& requests, const std::string& extra_args = "") {
  std::vector<std::string> lines;
  for (const auto& r : requests) lines.push_back(r.dump());
  return run_headless_lines(home, lines, extra_args);
}

const Json* answer(const Run& r, int id) {
  for (const auto& l : r.lines)
    if (l.contains("id") && l["id"] == id) return &l;
  return nullptr;
}
}  // namespace

TEST(Headless, FirstBootstrapAndAnswerShapes) {
  qvtest::TempDir home;
  auto run = run_headless(home.path(), {{{"id", 1}, {"cmd", "bootstrap"}},
                                        {{"id", "two"}, {"cmd", "nope"}},
                                        {{"id", 3}, {"cmd", "profile_select"}, {"args", {{"id", "missing"}}}},
                                        {{"id", 4}, {"cmd", "open_url"}, {"args", {{"url", "https://example.org"}}}},
                                        {{"id", 5}, {"cmd", "news"}}});
  EXPECT_EQ(run.code, 0);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines[0], (Json{{"shell", "show"}}));
  const Json* boot = answer(run, 1);
  ASSERT_TRUE(boot);
  EXPECT_EQ((*boot)["ok"]["profiles"][0]["name"], "Quorvane");
  EXPECT_EQ((*boot)["ok"]["selected"], (*boot)["ok"]["profiles"][0]["id"]);
  const Json* unknown = nullptr;
  for (const auto& l : run.lines)
    if (l.contains("id") && l["id"] == "two") unknown = &l;
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["err"], "Command nope not found");
  EXPECT_EQ((*answer(run, 3))["err"], "Profile not found.");
  EXPECT_TRUE((*answer(run, 4))["ok"].is_null());
  bool opened = false;
  for (const auto& l : run.lines) opened |= l == Json{{"shell", "open_url"}, {"url", "https://example.org"}};
  EXPECT_TRUE(opened);
  ASSERT_TRUE(answer(run, 5));  // asynchronous answers are waited for at the end of input
  fs::path data = home.path() / "data" / "net.quorvane.launcher";
  EXPECT_TRUE(fs::exists(data / "profiles.json"));
  EXPECT_FALSE(fs::exists(data / "settings.json"));
  EXPECT_FALSE(fs::exists(data / "accounts.json"));
}

TEST(Headless, SetupFailureExitsWithFatalText) {
  qvtest::TempDir home;
  fs::create_directories(home.path() / "data" / "net.quorvane.launcher" / "profiles.json.tmp");
  auto run = run_headless(home.path(), {});
  EXPECT_EQ(run.code, 101);
  EXPECT_TRUE(run.lines.empty());
}

TEST(Headless, AddAccountModeEndsWithTheSignInResult) {
  qvtest::TempDir home;
  // Nobody finishes the sign-in: its window closes when the input ends.
  auto run = run_headless(home.path(), {}, "--add-account");
  EXPECT_EQ(run.code, 1);
  bool window = false;
  for (const auto& l : run.lines) window |= l.value("shell", "") == "open_child_view" && l.value("ownWindow", false);
  EXPECT_TRUE(window);
  for (const auto& l : run.lines) EXPECT_NE(l, (Json{{"shell", "show"}}));
}

TEST(Headless, HostileRequestLinesGetAnErrorAnswerAndTheDriverGoesOn) {
  qvtest::TempDir home;
  std::string deep_args = std::string(100000, '[') + std::string(100000, ']');
  std::string many_keys;
  for (int i = 0; i < 1000000; ++i) many_keys += "\"k" + std::to_string(i) + "\":0,";
  auto run = run_headless_lines(home.path(),
                                {
                                    R"({"id":1,"cmd":"profile_select","args":)" + deep_args + "}",
                                    std::string(1000000, '{'),
                                    R"({"id":3,"cmd":"profile_select","args":{)" + many_keys + R"("id":"missing"}})",
                                    R"({"id":4,"cmd":"bootstrap"})",
                                });
  EXPECT_EQ(run.code, 0);
  std::vector<Json> refused;
  for (const auto& l : run.lines)
    if (l.contains("err") && l["id"].is_null()) refused.push_back(l);
  ASSERT_EQ(refused.size(), 2u);  // both too deep: no id can be read from them
  for (const auto& r : refused) EXPECT_EQ(r["err"], "A request is one JSON object with \"cmd\".");
  ASSERT_TRUE(answer(run, 3));
  EXPECT_EQ((*answer(run, 3))["err"], "Profile not found.");
  ASSERT_TRUE(answer(run, 4));
  EXPECT_TRUE((*answer(run, 4))["ok"].contains("profiles"));
}
