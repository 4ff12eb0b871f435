// The GTK shell on a real display: the child web view (its navigation handler sees every
// navigation and redirect and can refuse one, a remote page in it reaches no bridge, it can be
// moved, resized and closed with one notice), calls from other threads, how the event loop
// ends, and what the built-in commands answer with and without a main window. Skipped without
// a display.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/builtin_commands.hpp"
#include "shell/context.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/main_window.hpp"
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
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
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

TEST_F(GtkShellTest, OwnWindowHasItsTitleSizeAndMinimumAndClosingItIsNoticed) {
  server.serve("/a", "<!doctype html><p>a</p>", 200, "text/html");
  int closed = 0;
  qv::ChildViewOptions o;
  o.label = "signin";
  o.url = server.url() + "/a";
  o.bounds = {0, 0, 500, 680};
  o.own_window = true;
  o.title = "Sign in with Microsoft";
  o.min_width = 400;
  o.min_height = 500;
  o.on_closed = [&] { ++closed; };
  ASSERT_TRUE(shell->open_child_view(o));
  GtkWindow* window = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
    if (title && std::string(title) == "Sign in with Microsoft") window = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  ASSERT_TRUE(window);
  int w = 0, h = 0;
  gtk_window_get_default_size(window, &w, &h);
  EXPECT_EQ(std::pair(w, h), std::pair(500, 680));
  // The minimum holds: a smaller size is raised to it.
  gtk_window_resize(window, 100, 100);
  ASSERT_TRUE(pump_until(
      [&] {
        gtk_window_get_size(window, &w, &h);
        return w >= 400 && h >= 500 && w < 500;
      },
      5s))
      << w << "x" << h;
  // The player closes the window.
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  gtk_main_do_event(event);
  gdk_event_free(event);
  EXPECT_EQ(closed, 1);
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

// The main window's view: the web view under the toplevel titled as the launcher.
WebKitWebView* main_view() {
  std::function<WebKitWebView*(GtkWidget*)> find = [&](GtkWidget* w) -> WebKitWebView* {
    if (WEBKIT_IS_WEB_VIEW(w)) return WEBKIT_WEB_VIEW(w);
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = children; l && !found; l = l->next) found = find(GTK_WIDGET(l->data));
    g_list_free(children);
    return found;
  };
  WebKitWebView* view = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l && !view; l = l->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
    if (title && std::string(title) == "Quorvane Launcher") view = find(GTK_WIDGET(l->data));
  }
  g_list_free(all);
  return view;
}

// Runs an async function body in the page and answers its result as JSON text ("" on failure).
std::string page_call(WebKitWebView* view, const std::string& body) {
  struct Out {
    bool done = false;
    std::string json;
  } out;
  webkit_web_view_call_async_javascript_function(
      view, ("return JSON.stringify(await (async () => {" + body + "})());").c_str(), -1, nullptr, nullptr, nullptr,
      nullptr,
      [](GObject* v, GAsyncResult* r, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(v), r, &error)) {
          char* text = jsc_value_to_string(value);
          o->json = text ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        g_clear_error(&error);
        o->done = true;
      },
      &out);
  pump_until([&] { return out.done; });
  return out.json;
}

long resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

TEST_F(GtkShellTest, AFloodingGameKeepsTheWindowsProcessFlatAndThePageCountsWhatItMissed) {
  WebKitWebView* view = main_view();
  ASSERT_TRUE(view);
  ASSERT_TRUE(pump_until([&] { return page_call(view, "return !!window.shell;") == "true"; }));
  // The page as a log panel would listen, counting lines and the lines the notes stand for.
  ASSERT_EQ(page_call(view, R"(
      window.__lines = 0; window.__skipped = 0; window.__order = true; window.__last = -1; window.__end = false;
      await window.shell.listen("game-log", (e) => {
        const line = e.payload.line;
        const note = /^\u2026 (\d+) lines? skipped$/.exec(line);
        if (note) { window.__skipped += Number(note[1]); return; }
        const n = Number(line.slice(0, line.indexOf(" ")));
        if (n <= window.__last) window.__order = false;
        window.__last = n;
        window.__lines++;
      });
      await window.shell.listen("game-state", () => { window.__end = true; });
      return true;)"),
            "true");

  // 300,000 lines of 1 KB as fast as a thread can send them: 300 MB, far more than the page
  // can take while it comes.
  constexpr int kLines = 300'000;
  const std::string filler(1000, 'x');
  const long before = resident_bytes();
  long peak = before;
  std::atomic<bool> sent{false};
  std::thread game([&] {
    for (int i = 0; i < kLines; ++i)
      shell->emit("game-log", qv::Json{{"profileId", "p"}, {"line", std::to_string(i) + " " + filler}});
    shell->emit("game-state", qv::Json{{"profileId", "p"}, {"running", false}});
    sent = true;
  });
  guint sampler = g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<long*>(data);
        *p = std::max(*p, resident_bytes());
        return G_SOURCE_CONTINUE;
      },
      &peak);
  bool ended = false;
  for (auto limit = std::chrono::steady_clock::now() + 180s; !ended && std::chrono::steady_clock::now() < limit;) {
    pump_until([] { return false; }, 200ms);
    ended = sent && page_call(view, "return window.__end;") == "true";
  }
  g_source_remove(sampler);
  game.join();
  ASSERT_TRUE(ended) << "the page never got the game's end";
  peak = std::max(peak, resident_bytes());

  const std::string counts = page_call(view, "return [window.__lines, window.__skipped, window.__order];");
  auto got = qv::Json::parse(counts);
  EXPECT_EQ(got[0].get<long>() + got[1].get<long>(), kLines) << counts << ": every line shown or counted";
  EXPECT_GT(got[0].get<long>(), 0) << counts;
  EXPECT_TRUE(got[2].get<bool>()) << "lines arrive in order";
  // Held lines are bounded (1 MiB of text); everything else the window's process needs for the
  // flood is small next to the 300 MB that went through it.
  std::printf("flood: %d lines of 1 KB, %ld shown, %ld skipped; the process grew by %ld MiB\n", kLines,
              got[0].get<long>(), got[1].get<long>(), (peak - before) >> 20);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer holds freed memory back for its checks (256 MiB by default) and pads every
  // allocation: the growth says nothing of the queue there. The plain build checks it.
  std::printf("flood: the growth is not checked under AddressSanitizer\n");
#else
  EXPECT_LT(peak - before, 96L << 20) << "grew from " << (before >> 20) << " MiB to " << (peak >> 20) << " MiB";
#endif
}

TEST_F(GtkShellTest, AnAnswerNeverOvertakesTheEventsSentBeforeIt) {
  WebKitWebView* view = main_view();
  ASSERT_TRUE(view);
  ASSERT_TRUE(pump_until([&] { return page_call(view, "return !!window.shell;") == "true"; }));
  ASSERT_EQ(page_call(view, R"(
      window.__seen = 0;
      await window.shell.listen("stage", () => { window.__seen++; });
      return true;)"),
            "true");
  // Many batches' worth of events, all sent before the page asks anything; the answer to its
  // call must find every one of them run (a command's stage events come before its result).
  constexpr int kEvents = 2000;
  for (int i = 0; i < kEvents; ++i) shell->emit("stage", qv::Json{{"n", i}});
  const std::string seen = page_call(view, R"(
      const before = window.__seen;
      await window.shell.invoke("plugin:window|is_maximized", {});
      return [before, window.__seen];)");
  auto got = qv::Json::parse(seen);
  EXPECT_LT(got[0].get<int>(), kEvents) << seen << ": the call went out while events were still on their way";
  EXPECT_EQ(got[1].get<int>(), kEvents) << seen;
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

namespace {

// The built-in commands over a main window that is not built yet, or built from its configuration.
class BuiltinCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_ready()) GTEST_SKIP() << "no display";
    context = std::make_unique<qv::AppContext>(qv::build_context(qv::EMBEDDED_ASSETS));
    qv::MainWindow::Hooks hooks;
    hooks.emit = [](const std::string&, const qv::Json&) {};
    hooks.document_changed = [] {};
    hooks.page_closed = [] {};
    hooks.destroyed = [] {};
    window = std::make_unique<qv::MainWindow>(*context, false, std::move(hooks));
    bridge = std::make_unique<qv::Bridge>(
        *context, *window, [this](const std::string& key, const qv::Json& args) { return commands->run(key, args); });
    commands = std::make_unique<qv::BuiltinCommands>(*context, *window, *bridge);
  }
  void TearDown() override {
    commands.reset();
    bridge.reset();
    window.reset();
    context.reset();
  }
  // The answer as the page sees it: the value, or the failure text.
  qv::Json answer(const std::string& key, const qv::Json& args) {
    auto r = commands->run(key, args);
    return r ? *r : qv::Json{{"err", r.error().display()}};
  }
  static qv::Json err(const std::string& text) { return qv::Json{{"err", text}}; }

  std::unique_ptr<qv::AppContext> context;
  std::unique_ptr<qv::MainWindow> window;
  std::unique_ptr<qv::Bridge> bridge;
  std::unique_ptr<qv::BuiltinCommands> commands;
};

struct CommandCase {
  std::string key;
  qv::Json args;
  qv::Json expected;
};

TEST_F(BuiltinCommandsTest, AnswersWithoutAMainWindow) {
  const std::vector<CommandCase> cases = {
      {"plugin:app|name", qv::Json::object(), "Quorvane Launcher"},
      {"plugin:app|supports_multiple_windows", qv::Json::object(), false},
      {"plugin:app|bundle_type", qv::Json::object(), nullptr},
      {"plugin:path|extname", {{"path", "mods/pack.tar.gz"}}, "gz"},
      {"plugin:path|extname", {{"path", "mods/README"}}, ""},
      {"plugin:path|basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
      {"plugin:path|join", {{"paths", {"a", "..", "b", 7, "c"}}}, "b/c"},
      {"plugin:path|dirname",
       {{"file", "/a/b"}},
       err("invalid args `path` for command `dirname`: command dirname missing required key path")},
      {"plugin:event|listen", {{"event", "ready"}, {"handler", 3u}}, 3u},
      {"plugin:event|unlisten", {{"event", "ready"}, {"eventId", 3u}}, nullptr},
      {"plugin:event|listen",
       {{"event", "ready"}},
       err("invalid args `handler` for command `listen`: command listen missing required key handler")},
      {"plugin:event|emit",
       {{"event", "bad name!"}},
       err("invalid args `event` for command `emit`: Event name must include only alphanumeric characters, `-`, "
           "`/`, `:` and `_`.")},
      // A family checks its arguments before it looks the name up.
      {"plugin:event|frobnicate", qv::Json::object(),
       err("invalid args `event` for command `frobnicate`: command frobnicate missing required key event")},
      {"plugin:event|frobnicate",
       {{"event", "ready"}},
       err("Command plugin:event|frobnicate is not supported by this shell")},
      {"plugin:window|is_maximized", qv::Json::object(), err("window not found")},
      {"plugin:window|activity_name", qv::Json::object(), err("window not found")},
      {"plugin:webview|webview_size", qv::Json::object(), err("window not found")},
      {"plugin:path|resolve", qv::Json::object(), err("Command plugin:path|resolve is not supported by this shell")},
      {"plugin:menu|new", qv::Json::object(), err("Command plugin:menu|new is not supported by this shell")},
      {"plugin:windows|title", qv::Json::object(), err("Command plugin:windows|title is not supported by this shell")},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.key, c.args), c.expected) << c.key << " " << c.args.dump();
}

TEST_F(BuiltinCommandsTest, WindowCommandsAnswerForTheMainWindowOnly) {
  ASSERT_TRUE(window->create(*context->window("main"), bridge->content_manager()));
  const qv::Json other{{"label", "other"}};
  EXPECT_EQ(answer("plugin:window|title", qv::Json::object()), context->window("main")->title);
  EXPECT_EQ(answer("plugin:window|is_visible", qv::Json::object()), false);
  EXPECT_EQ(answer("plugin:window|is_visible", other), err("window not found"));
  EXPECT_EQ(answer("plugin:window|activity_name", qv::Json::object()),
            err("Command plugin:window|activity_name is not supported on this platform"));
  EXPECT_EQ(answer("plugin:window|activity_name", other), err("window not found"));
  EXPECT_EQ(answer("plugin:window|start_dragging", qv::Json::object()),
            err("The window can be dragged only while the left mouse button is pressed."));
  // The view fills its window.
  qv::Json size = answer("plugin:window|inner_size", qv::Json::object());
  ASSERT_TRUE(size.contains("width")) << size.dump();
  EXPECT_EQ(answer("plugin:webview|webview_size", qv::Json::object()), size);
  EXPECT_EQ(answer("plugin:webview|webview_size", other), err("window not found"));
}

}  // namespace
