#include "shell/gtk_shell.hpp"

#include <chrono>
#include <cstdio>
#include <future>

#include <gtk/gtk.h>

#include "app/startup.hpp"
#include "platform/platform.hpp"
#include "shell/bridge.hpp"
#include "shell/builtin_commands.hpp"
#include "shell/child_views.hpp"
#include "shell/main_loop.hpp"
#include "shell/main_window.hpp"

namespace qv {

GtkShell::GtkShell(const AppContext& context, GtkShellOptions options)
    : context_(context), options_(std::move(options)), main_thread_(std::this_thread::get_id()) {
  MainWindow::Hooks hooks;
  hooks.emit = [this](const std::string& event, const Json& payload) { emit(event, payload); };
  hooks.document_changed = [this] { bridge_->document_changed(); };
  hooks.page_closed = [this] { exit(0); };
  hooks.destroyed = [this] { on_main_destroyed(); };
  window_ = std::make_unique<MainWindow>(context_, options_.automation, std::move(hooks), options_.bench);
  bridge_ = std::make_unique<Bridge>(
      context_, *window_, [this](const std::string& key, const Json& args) { return builtins_->run(key, args); });
  builtins_ = std::make_unique<BuiltinCommands>(context_, *window_, *bridge_);
  children_ = std::make_unique<ChildViews>(context_.config.product_name);
}

GtkShell::~GtkShell() {
  // The parts that hold on to the main window go before it.
  children_.reset();
  builtins_.reset();
  bridge_.reset();
  window_.reset();
}

void GtkShell::set_app(App* app) { bridge_->set_app(app); }

Status GtkShell::create_windows() {
  const WindowConfig* cfg = context_.window("main");
  if (!cfg) return {};  // no main window configured: has_main_window() answers false
  return window_->create(*cfg, bridge_->content_manager());
}

int GtkShell::run(std::function<Status()> setup) {
  post_main([this, setup = std::move(setup)] {
    if (auto r = setup(); !r) {
      std::fprintf(stderr, "%s\n", fatal_setup_text(r.error()).c_str());
      exit(kFatalExitCode);
    }
  });
  gtk_main();
  loop_ended_ = true;
  return exit_code_;
}

// ---- threads ----

void GtkShell::post_main(std::function<void()> fn) { post_to_main_loop(std::move(fn)); }

template <class T>
T GtkShell::on_main(std::function<T()> fn, T when_closed) {
  if (on_main_thread()) return fn();
  if (loop_ended_) return when_closed;
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post_main([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  // The loop may end before it gets to the work; don't wait forever then.
  while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    if (loop_ended_) return when_closed;
  }
  return future.get();
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  post_main([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

// ---- events ----

void GtkShell::emit(const std::string& event, const Json& payload) { bridge_->emit(event, payload); }

// ---- main window ----

bool GtkShell::has_main_window() {
  return on_main<bool>([this] { return window_->widget() != nullptr; }, false);
}

Status GtkShell::show_main_window() {
  return on_main<Status>([this] { return window_->show(); }, fail_msg("The main window is closed."));
}

Status GtkShell::hide_main_window() {
  return on_main<Status>([this] { return window_->hide(); }, fail_msg("The main window is closed."));
}

void GtkShell::on_main_destroyed() {
  children_->close_all();
  bridge_->drop_pending_replies();
  if (gtk_main_level() > 0) gtk_main_quit();
}

// ---- openers ----

Status GtkShell::open_url(const std::string& url) { return open_with_default(url); }
Status GtkShell::open_path(const std::string& path) { return open_with_default(path); }

// ---- child views ----

Status GtkShell::open_child_view(ChildViewOptions options) {
  return on_main<Status>(
      [this, options = std::move(options)]() mutable {
        return children_->open(std::move(options), window_->overlay());
      },
      fail_msg("The main window is closed."));
}

bool GtkShell::set_child_view_bounds(const std::string& label, const Bounds& bounds) {
  return on_main<bool>([this, label, bounds] { return children_->set_bounds(label, bounds); }, false);
}

void GtkShell::close_child_view(const std::string& label) {
  on_main<bool>(
      [this, label] {
        children_->close(label);
        return true;
      },
      false);
}

}  // namespace qv
