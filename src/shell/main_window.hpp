#pragma once
// The main window: a GTK 3 window with the WebKitGTK view of the embedded page, an overlay that
// child views are laid on, the title bar's actions (drag, zoom, minimize, close) and the
// window's own events (size, focus). The page scheme is served from the window's own context.
//
// A web process that ends (a crash, a kill, the memory limit) takes only the page with it: the
// program's state lives in this process, so the page is loaded again and starts as at start-up.
// A second end within kWebProcessRetryWindow shows a short native text instead of a reload loop.
//
// Main thread only.
#include <chrono>
#include <functional>
#include <string>

#include <gdk/gdk.h>

#include "core/json.hpp"
#include "shell/context.hpp"
#include "shell/window_edges.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace qv {

// Two ends of the web process closer together than this stop the reloading.
inline constexpr std::chrono::seconds kWebProcessRetryWindow{10};
// Shown in the window when the page cannot be kept alive.
inline constexpr const char* kPageLostText =
    "The launcher's window stopped working. Close the launcher and start it again.";

// Before GTK starts (no other thread yet): on a display with no GPU at all, turns WebKit's
// accelerated compositing off for every view of the process, which also spares WebKit starting
// GL for it while the first view is made.
void prepare_software_display();

class MainWindow {
 public:
  // What the window tells its owner.
  struct Hooks {
    // An event for the page ("shell://resize", "shell://focus").
    std::function<void(const std::string& event, const Json& payload)> emit;
    // The view committed a new document.
    std::function<void()> document_changed;
    // The page closed itself.
    std::function<void()> page_closed;
    // The window has been destroyed: its widgets are gone.
    std::function<void()> destroyed;
  };

  // `automation` lets a WebDriver session control the view. `bench` prints the moments the
  // window is mapped and the page says its home screen is drawn to standard output.
  MainWindow(const AppContext& context, bool automation, Hooks hooks, bool bench = false);
  // Destroys the window without telling `destroyed`.
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Builds the window (hidden unless the configuration shows it) and starts loading the page.
  // `content` carries the bridge's script and message handler.
  Status create(const WindowConfig& cfg, WebKitUserContentManager* content);

  // The transparent margin around the page on every side (the shadow's), 0 for none.
  int margin() const { return edges_.margin(); }

  // Null before create() and once the window is gone.
  GtkWidget* widget() const { return window_; }
  GtkWindow* gtk_window() const;
  WebKitWebView* view() const { return view_; }
  GtkWidget* overlay() const { return overlay_; }

  Status show();
  Status hide();

  // The title bar's actions.
  void minimize();
  // A zoom that asks for it leaves a window of fixed size alone.
  void toggle_maximize(bool only_when_resizable);
  void close();
  // True once the page has been given up for the native failure text.
  bool page_lost() const { return page_lost_; }
  // Hands the pointer to the window manager to move the window; only while the left button is down.
  Status start_dragging();

 private:
  struct Signals;

  // The web process ended: log it and load the page again, or give up after a second end.
  void on_web_process_ended(const char* why);
  void show_page_lost();
  // The window is fully covered by others (X11 visibility): the page is hidden meanwhile.
  void set_obscured(bool obscured);

  const AppContext& context_;
  bool automation_;
  bool bench_;
  Hooks hooks_;
  std::string url_;
  // When the web process last ended (monotonic, microseconds); 0 for never.
  long long last_web_end_us_ = 0;
  bool page_lost_ = false;
  bool obscured_ = false;
  bool mapped_once_ = false;

  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;

  int last_width_ = 0, last_height_ = 0;
  GdkRGBA background_{};
  // Its edge line, its resize by edges and corners, and on a composited desktop its shadow.
  WindowEdges edges_;
  // The last left-button press on the page, for start_dragging.
  struct Press {
    bool down = false;
    unsigned button = 0;
    double x_root = 0, y_root = 0;
    unsigned time = 0;
  } press_;
};

}  // namespace qv
