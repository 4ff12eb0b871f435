#pragma once
// What the core asks of the desktop shell. The GTK shell implements it for the real window;
// the headless shell (tests, the command driver) records what was asked.
#include <functional>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace qv {

// A rectangle in logical pixels relative to the main window.
struct Bounds {
  double x = 0, y = 0, width = 0, height = 0;
};
// An object {x, y, width, height} (other keys ignored) or an array of exactly four numbers.
Bounds read_bounds(const Json& v);  // throws JsonReadError
// The same, where an absent key or null means no rectangle.
std::optional<Bounds> read_opt_bounds(const Json* v);

struct ChildViewOptions {
  std::string label;
  std::string url;
  // Over the main window: the view's rectangle (x and y may be negative; a width or height
  // below 1 becomes 1). In a window of its own: the window's inner size.
  Bounds bounds;
  // Sees every navigation and redirect of the view before it loads; false refuses it.
  std::function<bool(const std::string& url)> on_navigation;
  // Called once when the view has closed, whoever closed it.
  std::function<void()> on_closed;
  // A window of its own instead of a view laid over the main window (start-up sign-in),
  // centred and focused, with this title and minimum inner size.
  bool own_window = false;
  std::string title;
  double min_width = 0, min_height = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Sends an event to the page. Callable from any thread.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Runs fn on the main thread. Callable from any thread.
  virtual void post_main(std::function<void()> fn) = 0;
  virtual bool has_main_window() = 0;
  virtual Status show_main_window() = 0;
  virtual Status hide_main_window() = 0;
  // Ends the process with the code once the event loop can stop.
  virtual void exit(int code) = 0;
  // The system's default handler: an https link, a folder. The text is one argument, never a command line.
  virtual Status open_url(const std::string& url) = 0;
  virtual Status open_path(const std::string& path) = 0;
  // Child web views (the Microsoft sign-in).
  virtual Status open_child_view(ChildViewOptions options) = 0;
  // False when no view has the label.
  virtual bool set_child_view_bounds(const std::string& label, const Bounds& bounds) = 0;
  virtual void close_child_view(const std::string& label) = 0;
};

}  // namespace qv
