// The GTK shell on a real display: the child web view (its navigation handler sees every
// navigation and redirect and can refuse one, a remote page in it reaches no bridge, it can be
// moved, resized and closed with one notice), calls from other threads, and how the event
// loop ends. Skipped without a display.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "shell/context.hpp"
#include "shell/gtk_shell.hpp"
#include "support/fake_server.hpp"

namespace {

using namespace std::chrono_literals;

bool display_ready() {
  static bool ok = [] {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    setenv("NO_AT_BRIDGE", "1", 0);
    return std::getenv("DISPLAY") != nullptr && gtk_init_check(nullptr, nullptr);
  }();
  return ok;
}

// Runs the main loop until done() or the limit.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

class GtkShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_ready()) GTEST_FAIL() << "no display: run the tests under xvfb-run (scripts/test.sh)";
    context = std::make_unique<qv::AppContext>(qv::build_context(qv::EMBEDDED_ASSETS));
    shell = std::make_unique<qv::GtkShell>(*context, qv::GtkShellOptions{});
    ASSERT_TRUE(shell->create_windows());
    ASSERT_TRUE(shell->show_main_window());
  }
  void TearDown() override {
    shell.reset();
    context.reset();
  }
  std::unique_ptr<qv::AppContext> context;
  std::unique_ptr<qv::GtkShell> shell;
  qvtest::FakeServer server;
};

TEST_F(GtkShellTest, HandlerSeesNavigationsAndRedirectsAndRefusesOne) {
  // /start redirects to /landing, whose script reports what it can reach and then tries to
  // go to /refused, which the handler refuses.
  server.on("GET", "/start", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/landing");
  });
  server.serve("/landing",
               "<!doctype html><script>"
               "const bridge = !!(window.webkit && window.webkit.messageHandlers && "
               "window.webkit.messageHandlers.quorvane);"
               "location.href = '/report?bridge=' + bridge + '&shell=' + typeof window.shell + "
               "'&deliver=' + typeof window.__quorvaneShellDeliver;"
               "</script>",
               200, "text/html");
  server.serve("/report", "<!doctype html><script>setTimeout(() => { location.href = '/refused'; }, 0);</script>", 200,
               "text/html");
  server.serve("/refused", "never", 200, "text/html");

  std::vector<std::string> seen;
  int closed = 0;
  qv::ChildViewOptions o;
  o.label = "login";
  o.url = server.url() + "/start";
  o.bounds = {20, 40, 400, 300};
  o.on_navigation = [&](const std::string& url) {
    seen.push_back(url);
    return url.find("/refused") == std::string::npos;
  };
  o.on_closed = [&] { ++closed; };
  ASSERT_TRUE(shell->open_child_view(o));

  ASSERT_TRUE(pump_until([&] { return !seen.empty() && seen.back().find("/refused") != std::string::npos; }))
      << seen.size();
  const std::string base = server.url();
  EXPECT_EQ(seen, (std::vector<std::string>{base + "/start", base + "/landing",
                                            base + "/report?bridge=false&shell=undefined&deliver=undefined",
                                            base + "/refused"}));
  EXPECT_EQ(server.count("/refused"), 0u);

  // A second view under the same label is refused; the first can be moved and closed.
  auto again = shell->open_child_view(o);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "A view labelled login is already open.");
  EXPECT_TRUE(shell->set_child_view_bounds("login", {0, 0, 640, 480}));
  EXPECT_FALSE(shell->set_child_view_bounds("other", {0, 0, 640, 480}));
  shell->close_child_view("login");
  EXPECT_EQ(closed, 1);
  shell->close_child_view("login");
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(shell->set_child_view_bounds("login", {0, 0, 640, 480}));
  pump_until([] { return false; }, 100ms);  // the widgets go on the next turn of the loop
}

TEST_F(GtkShellTest, HandlerMayCloseTheViewWhileDecidingAndOwnWindowsCloseToo) {
  server.serve("/a", "<!doctype html><p>a</p>", 200, "text/html");
  int closed = 0;
  bool refused_seen = false;
  qv::ChildViewOptions o;
  o.label = "popup";
  o.url = server.url() + "/a";
  o.bounds = {0, 0, 300, 200};
  o.own_window = true;
  // Like a sign-in that ends on its redirect address: the handler closes the view itself.
  o.on_navigation = [&](const std::string&) {
    refused_seen = true;
    shell->close_child_view("popup");
    return false;
  };
  o.on_closed = [&] { ++closed; };
  ASSERT_TRUE(shell->open_child_view(o));
  ASSERT_TRUE(pump_until([&] { return closed > 0; }));
  EXPECT_TRUE(refused_seen);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(server.count("/a"), 0u);
  EXPECT_FALSE(shell->set_child_view_bounds("popup", {0, 0, 10, 10}));
  pump_until([] { return false; }, 100ms);
}

TEST_F(GtkShellTest, ShellCallsFromOtherThreadsRunOnTheMainThread) {
  auto main_id = std::this_thread::get_id();
  std::atomic<bool> ran_on_main{false};
  std::atomic<bool> done{false};
  qv::Status shown;
  bool has_window = false;
  std::thread worker([&] {
    shell->post_main([&] { ran_on_main = std::this_thread::get_id() == main_id; });
    has_window = shell->has_main_window();
    shown = shell->hide_main_window();
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(ran_on_main);
  EXPECT_TRUE(has_window);
  EXPECT_TRUE(shown);
}

}  // namespace

namespace {

TEST_F(GtkShellTest, ExitFromATaskEndsTheLoopWithItsCode) {
  std::thread task;
  int code = shell->run([&]() -> qv::Status {
    task = std::thread([this] { shell->exit(7); });
    return {};
  });
  task.join();
  EXPECT_EQ(code, 7);
}

TEST_F(GtkShellTest, FailingSetupEndsTheLoopWithTheFatalCode) {
  int code = shell->run([]() -> qv::Status { return qv::fail_msg("no data folder"); });
  EXPECT_EQ(code, 101);
}

}  // namespace
