#pragma once
// The desktop shell: a GTK 3 window "main" with a WebKitGTK view that shows the embedded
// page, the asset protocol, the bridge (invoke, listen/unlisten, the current window), the
// built-in commands under the allow-list, and child views laid over the main window.
//
// Threads: GTK and WebKit are touched on the main thread only. Every Shell method may be
// called from any thread; work is moved to the main thread, and the methods that answer
// wait for it there.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "core/shell.hpp"
#include "shell/context.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace qv {

// The scheme and host the page is served from: quorvane://localhost/index.html.
inline constexpr const char* kPageScheme = "quorvane";
inline constexpr const char* kPageOrigin = "quorvane://localhost";

struct GtkShellOptions {
  // Lets a WebDriver session control the main view (the --automation switch).
  bool automation = false;
  // Name and version that a WebDriver client's browserName must match.
  std::string automation_name = "quorvane-launcher";
};

class GtkShell : public Shell {
 public:
  GtkShell(const AppContext& context, GtkShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // The application that program commands are dispatched to (set before run()).
  void set_app(App* app) { app_ = app; }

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

  // Internals reached from the C signal handlers.
  struct ChildView;
  struct PendingReply;
  void on_script_message(void* js_value, void* reply);
  void on_scheme_request(void* request);
  bool on_main_decide_policy(void* decision, int type);
  bool on_child_decide_policy(ChildView* view, void* decision, int type);
  void on_child_closed(ChildView* view);
  void on_main_destroyed();
  void on_load_committed();
  void on_window_configure(int width, int height);
  void on_focus(bool focused);
  void on_button(bool pressed, unsigned button, double x_root, double y_root, unsigned time);
  WebKitWebView* on_automation_create_view();

 private:
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs fn on the main thread and waits for it (directly when already there).
  template <class T>
  T on_main(std::function<T()> fn, T when_closed);
  void deliver(const std::string& event, const std::string& payload_json);
  void answer(std::shared_ptr<PendingReply> reply, std::expected<Json, std::string> result);
  Result<Json> builtin(const std::string& key, const Json& args);
  Result<Json> window_command(const std::string& cmd, const Json& args);
  Result<Json> event_command(const std::string& cmd, const Json& args);
  void close_child(ChildView* view);
  Status show_main_impl();

  // Work posted to the main loop by the shell itself checks this before touching the shell.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  const AppContext& context_;
  GtkShellOptions options_;
  App* app_ = nullptr;
  std::thread::id main_thread_;
  std::atomic<bool> loop_ended_{false};
  std::atomic<int> exit_code_{0};

  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;

  // Listeners of the current document: event name -> listener ids.
  std::map<std::string, std::set<std::uint64_t>> listeners_;
  int last_width_ = 0, last_height_ = 0;
  // The last left-button press on the page, for start_dragging.
  struct Press {
    bool down = false;
    unsigned button = 0;
    double x_root = 0, y_root = 0;
    unsigned time = 0;
  } press_;

  std::map<std::string, std::unique_ptr<ChildView>> children_;
};

}  // namespace qv
