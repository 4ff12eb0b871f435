#pragma once
// The desktop shell: a GTK 3 window "main" with a WebKitGTK view that shows the embedded
// page, the asset protocol, the bridge (invoke, listen/unlisten, the current window), the
// built-in commands under the allow-list, and child views laid over the main window.
//
// GtkShell puts the parts together and runs the event loop; each part has a file of its own:
// main_window (the window and its view), page_scheme (the page's files), bridge (calls and
// events), builtin_commands (the "plugin:" commands), child_views (views of other pages),
// main_loop (work posted to the main thread).
//
// Threads: GTK and WebKit are touched on the main thread only. Every Shell method may be
// called from any thread; work is moved to the main thread, and the methods that answer
// wait for it there.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "core/shell.hpp"
#include "shell/context.hpp"
#include "shell/page_scheme.hpp"

namespace qv {

class Bridge;
class BuiltinCommands;
class ChildViews;
class MainWindow;

struct GtkShellOptions {
  // Lets a WebDriver session control the main view (the --automation switch).
  bool automation = false;
  // Name and version that a WebDriver client's browserName must match.
  std::string automation_name = "quorvane-launcher";
  // Prints when the window is mapped and when the page has drawn its home screen (--bench).
  bool bench = false;
};

class GtkShell : public Shell {
 public:
  GtkShell(const AppContext& context, GtkShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // The application that program commands are dispatched to (set before run()).
  void set_app(App* app);

  // Creates the configured windows (hidden) and starts loading the page. Main thread, after gtk_init.
  Status create_windows();
  // Runs the event loop. `setup` runs once on the main thread when the loop has started; its
  // failure ends the program with fatal_setup_text. Returns the exit code.
  int run(std::function<Status()> setup);

  // Shell
  void emit(const std::string& event, const Json& payload) override;
  void post_main(std::function<void()> fn) override;
  bool has_main_window() override;
  Status show_main_window() override;
  Status hide_main_window() override;
  void exit(int code) override;
  Status open_url(const std::string& url) override;
  Status open_path(const std::string& path) override;
  Status open_child_view(ChildViewOptions options) override;
  bool set_child_view_bounds(const std::string& label, const Bounds& bounds) override;
  void close_child_view(const std::string& label) override;

 private:
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs fn on the main thread and waits for it (directly when already there).
  template <class T>
  T on_main(std::function<T()> fn, T when_closed);
  void on_main_destroyed();

  const AppContext& context_;
  GtkShellOptions options_;
  std::thread::id main_thread_;
  std::atomic<bool> loop_ended_{false};
  std::atomic<int> exit_code_{0};

  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<BuiltinCommands> builtins_;
  std::unique_ptr<ChildViews> children_;
};

}  // namespace qv
