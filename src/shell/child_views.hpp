#pragma once
// Child web views: pages that are not the launcher's own (the sign-in), laid over the main
// window or in a window of their own. Each view has its own ephemeral context: no page files,
// no bridge, no script of ours, no data kept. Views are known by their label.
//
// Main thread only.
#include <map>
#include <memory>
#include <string>

#include "core/shell.hpp"

typedef struct _GtkWidget GtkWidget;

namespace qv {

class ChildViews {
 public:
  // `window_title` names the windows of views that have one of their own and no title given.
  explicit ChildViews(std::string window_title);
  // Takes the views down without calling their on_closed.
  ~ChildViews();
  ChildViews(const ChildViews&) = delete;
  ChildViews& operator=(const ChildViews&) = delete;

  // Opens a view and starts loading its url. A view without a window of its own is laid over
  // `overlay`, the main window's overlay (null once that window is gone).
  Status open(ChildViewOptions options, GtkWidget* overlay);
  // Moves and resizes a view; false when no view has the label.
  bool set_bounds(const std::string& label, const Bounds& bounds);
  // Closes the view with the label, if it is open; its on_closed runs once.
  void close(const std::string& label);
  // Closes every view (the main window has gone).
  void close_all();

 private:
  struct View;
  void close_view(View* view);
  bool decide_policy(View* view, void* decision, int type);

  std::string window_title_;
  std::map<std::string, std::unique_ptr<View>> views_;
};

}  // namespace qv
