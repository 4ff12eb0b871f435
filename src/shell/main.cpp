// quorvane-launcher: the desktop launcher. Builds the application context on a thread with
// an 8 MiB stack, creates the hidden main window, runs the setup hook once the event loop
// has started (which shows the window, or starts the sign-in of --add-account) and runs the
// loop until the window closes or an exit is requested.
//
// --automation lets a WebDriver session (WebKitWebDriver, browserName "quorvane-launcher")
// control the main view; a normal start never allows it. --bench prints "bench mapped <t>",
// "bench page-committed <t>" for every document the view commits, and
// the page's marks ("bench home-drawn <t>" and the like, monotonic microseconds) for
// bench/page.sh and the shell's tests.
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/app.hpp"
#include "app/startup.hpp"
#include "core/config.hpp"
#include "platform/process.hpp"
#include "shell/context.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/main_window.hpp"

namespace {

// The slot the context thread fills once and the start-up code reads after joining it.
struct ContextSlot {
  const qv::AssetTable* assets = nullptr;
  std::optional<qv::AppContext> context;
  std::string failure;
};

void* context_thread_main(void* arg) {
  auto* slot = static_cast<ContextSlot*>(arg);
  pthread_setname_np(pthread_self(), "context");
  try {
    slot->context.reset();
    slot->context = qv::build_context(*slot->assets);
  } catch (const std::exception& e) {
    slot->failure = e.what();
  } catch (...) {
    slot->failure = "unknown failure";
  }
  return nullptr;
}

[[noreturn]] void die(const std::string& text, int code) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qv;
  // Before the shell sets anything for its web view: the game, the opener and the installer
  // get the environment the launcher was started with (less its own start-up notification id,
  // which GTK takes out of the environment only when it starts).
  record_start_environment();
  std::vector<std::string> args(argv, argv + argc);

  ContextSlot slot;
  slot.assets = &EMBEDDED_ASSETS;
  pthread_attr_t attr;
  pthread_t thread;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  int rc = pthread_create(&thread, &attr, context_thread_main, &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) die("unable to create thread with 8MiB stack", kFatalExitCode);
  pthread_join(thread, nullptr);
  if (!slot.context) die("the generated context failed during its creation: " + slot.failure, kFatalExitCode);
  const AppContext& context = *slot.context;

  prepare_software_display();
  if (!gtk_init_check(&argc, &argv))
    die(std::string("error while running ") + kProductName + ": cannot open the display", kFatalExitCode);
  g_set_prgname(context.config.package.package_name.c_str());
  g_set_application_name(context.config.product_name.c_str());

  GtkShellOptions options;
  options.automation = std::ranges::find(args, std::string("--automation")) != args.end();
  options.bench = std::ranges::find(args, std::string("--bench")) != args.end();
  auto shell = std::make_unique<GtkShell>(context, options);
  auto app = std::make_unique<App>(*shell, Endpoints::from_environment(), args);
  shell->set_app(app.get());
  register_early_states(*app);
  if (auto r = shell->create_windows(); !r)
    die(std::string("error while running ") + kProductName + ": " + r.error().display(), kFatalExitCode);

  int code = shell->run([&app] { return setup_hook(*app); });
  // Running tasks are asked to stop and given a bounded time; one still blocked on the
  // network or a child process then ends with the process.
  shutdown(*app);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
