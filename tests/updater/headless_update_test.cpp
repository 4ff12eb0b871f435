// The real headless driver against a fake download server: the check offers the release,
// the install downloads it with events and refuses an installer that the built-in key did
// not sign (here: signed by a throwaway key), running nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/json.hpp"
#include "support/fake_server.hpp"
#include "support/test_app.hpp"
#include "updater/test_signing.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qv::Json;

// quorvane-headless with pipes on both ends.
class Driver {
 public:
  explicit Driver(const std::vector<std::string>& env_overrides) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& o : env_overrides) env.push_back(o);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = QV_HEADLESS_PATH;
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, envp.data()) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = fdopen(out[0], "r");
  }
  ~Driver() {
    close_input();
    if (out_) fclose(out_);
    if (pid_ > 0) wait();
  }
  void send(const Json& request) {
    std::string line = request.dump() + "\n";
    ASSERT_EQ(write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  void close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // The next output line, or none at the end of the output.
  std::optional<Json> next() {
    char* buf = nullptr;
    std::size_t cap = 0;
    ssize_t n = getline(&buf, &cap, out_);
    std::optional<Json> line;
    if (n > 0) line = Json::parse(std::string(buf, static_cast<std::size_t>(n)));
    free(buf);
    if (line) lines.push_back(*line);
    return line;
  }
  // Reads lines until the answer with this id.
  std::optional<Json> answer(int id) {
    while (auto l = next())
      if (l->contains("id") && (*l)["id"] == id) return l;
    return std::nullopt;
  }
  int wait() {
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  std::vector<Json> lines;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  FILE* out_ = nullptr;
};

TEST(HeadlessUpdate, OffersTheReleaseAndRefusesAnInstallerThatOurKeyDidNotSign) {
  qvtest::TempDir home;
  qvtest::FakeServer server;
  qvtest::TestKey foreign;
  fs::path marker = home.path() / "installer-ran";
  std::string installer = "#!/bin/sh\ntouch '" + marker.string() + "'\n";
  server.serve("/api/launcher/releases",
               Json{{"live", "99.0.0"},
                    {"releases",
                     {{{"version", "99.0.0"},
                       {"url", "/files/quorvane-99"},
                       {"signed", true},
                       {"notes", {"Everything is new"}}}}}}
                   .dump(),
               200, "application/json");
  server.serve("/files/quorvane-99", installer);
  server.serve("/files/quorvane-99.sig", foreign.sign(installer));

  Driver d({"XDG_DATA_HOME=" + (home.path() / "data").string(), "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
            "QUORVANE_URL_DOWNLOADS=" + server.url()});
  d.send({{"id", 1}, {"cmd", "launcher_update_check"}});
  auto check = d.answer(1);
  ASSERT_TRUE(check);
  ASSERT_TRUE(check->contains("ok")) << check->dump();
  EXPECT_EQ((*check)["ok"]["version"], "99.0.0");
  EXPECT_EQ((*check)["ok"]["notes"], "Everything is new");

  d.send({{"id", 2}, {"cmd", "launcher_update_install"}});
  d.close_input();
  auto install = d.answer(2);
  ASSERT_TRUE(install);
  ASSERT_TRUE(install->contains("err")) << install->dump();
  EXPECT_TRUE(
      (*install)["err"].get<std::string>().starts_with("Launcher update: the signature was made with another key"))
      << install->dump();
  while (d.next()) {
  }
  EXPECT_EQ(d.wait(), 0);

  std::vector<Json> progress;
  bool exit_asked = false;
  for (const auto& l : d.lines) {
    if (l.value("event", "") == "update-progress") progress.push_back(l["payload"]);
    exit_asked |= l.contains("shell") && l["shell"] == "exit";
  }
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front()["stage"], "download");
  EXPECT_EQ(progress[progress.size() - 2].dump(),
            Json({{"stage", "download"}, {"done", installer.size()}, {"total", installer.size()}}).dump());
  EXPECT_EQ(progress.back().dump(), R"({"stage":"install","done":0,"total":null})");
  EXPECT_FALSE(exit_asked);
  EXPECT_FALSE(fs::exists(marker));
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(home.path() / "cache" / "net.quorvane.launcher" / "update", ec) || ec)
      << "nothing is left behind";
}

}  // namespace
