#pragma once
// The main window: a GTK 3 window with the WebKitGTK view of the embedded page, an overlay that
// child views are laid on, the title bar's actions (drag, zoom, minimize, close) and the
// window's own events (size, focus). The page scheme is served from the window's own context.
//
// Main thread only.
#include <functional>
#include <string>

#include "core/json.hpp"
#include "shell/context.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace qv {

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

  // `automation` lets a WebDriver session control the view.
  MainWindow(const AppContext& context, bool automation, Hooks hooks);
  // Destroys the window without telling `destroyed`.
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Builds the window (hidden unless the configuration shows it) and starts loading the page.
  // `content` carries the bridge's script and message handler.
  Status create(const WindowConfig& cfg, WebKitUserContentManager* content);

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
  // Hands the pointer to the window manager to move the window; only while the left button is down.
  Status start_dragging();

 private:
  struct Signals;

  const AppContext& context_;
  bool automation_;
  Hooks hooks_;

  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;

  int last_width_ = 0, last_height_ = 0;
  // The last left-button press on the page, for start_dragging.
  struct Press {
    bool down = false;
    unsigned button = 0;
    double x_root = 0, y_root = 0;
    unsigned time = 0;
  } press_;
};

}  // namespace qv
