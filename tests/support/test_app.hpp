#pragma once
// Test fixtures: a temporary data directory, a shell that records what it was asked, and
// an App set up through the real setup hook with endpoints pointed at fake servers.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "auth/auth_state.hpp"
#include "launch/launch_state.hpp"
#include "launch/presence.hpp"

namespace qvtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ShellAction {
  std::string action;  // "show", "hide", "exit", "open_url", "open_path", "open_child_view", ...
  qv::Json data;
};

class RecordingShell : public qv::Shell {
 public:
  void emit(const std::string& event, const qv::Json& payload) override;
  void post_main(std::function<void()> fn) override;
  bool has_main_window() override { return main_window; }
  qv::Status show_main_window() override;
  qv::Status hide_main_window() override;
  void exit(int code) override;
  qv::Status open_url(const std::string& url) override;
  qv::Status open_path(const std::string& path) override;
  qv::Status open_child_view(qv::ChildViewOptions options) override;
  bool set_child_view_bounds(const std::string& label, const qv::Bounds& bounds) override;
  void close_child_view(const std::string& label) override;

  std::vector<std::pair<std::string, qv::Json>> events() const;
  std::vector<qv::Json> events_named(const std::string& name) const;
  std::vector<ShellAction> actions() const;
  // Waits until an event with this name has arrived `count` times (bounded wait).
  bool wait_for_event(const std::string& name, std::size_t count = 1,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  std::optional<int> exit_code() const;
  // The options of the open child view with this label.
  std::optional<qv::ChildViewOptions> child_view(const std::string& label) const;

  bool main_window = true;
  qv::Status next_open_result;                        // what open_url/open_path answer
  std::map<std::string, qv::ChildViewOptions> views;  // under the shell's lock: use child_view()

 private:
  void record(std::string action, qv::Json data);
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::pair<std::string, qv::Json>> events_;
  std::vector<ShellAction> actions_;
  std::optional<int> exit_code_;
};

// The setup hook run on a temporary data directory (XDG_DATA_HOME set for this process).
class TestApp {
 public:
  explicit TestApp(std::vector<std::string> args = {"quorvane"}, qv::Endpoints endpoints = {});
  ~TestApp();
  // The data directory that the setup hook will use (created on demand before setup).
  std::filesystem::path data_dir() const;
  // Runs register_early_states and setup_hook.
  qv::Status setup();
  // Calls a command and waits for its answer (sync or async).
  std::expected<qv::Json, std::string> call(const std::string& cmd, qv::Json args = qv::Json::object());

  // The subsystems' states once setup has registered them (null before).
  std::shared_ptr<qv::AppState> state() const { return app->states.find<qv::AppState>(); }
  std::shared_ptr<qv::AuthState> auth() const { return app->states.find<qv::AuthState>(); }
  std::shared_ptr<qv::LaunchState> launch() const { return app->states.find<qv::LaunchState>(); }
  std::shared_ptr<qv::PresenceSender> presence() const { return app->states.find<qv::PresenceSender>(); }

  TempDir home;
  RecordingShell shell;
  std::unique_ptr<qv::App> app;
};

// A valid profile form as the page sends it (Minecraft 1.21.4 with Fabric), with some keys
// replaced.
inline qv::Json profile_form(const qv::Json& overrides = qv::Json::object()) {
  qv::Json j = {{"name", "Survival"},
                {"icon", "blue"},
                {"mcVersion", "1.21.4"},
                {"loaderVersion", "0.16.9"},
                {"fabricApiVersion", "0.110.0+1.21.4"},
                {"memoryMb", 4096},
                {"jvmArgs", ""},
                {"width", nullptr},
                {"height", nullptr},
                {"fullscreen", false}};
  for (const auto& [k, v] : overrides.items()) j[k] = v;
  return j;
}

}  // namespace qvtest
