#pragma once
// The edges of the main window, which has no frame of its own: a one-pixel light line around the
// page, and a resize by each edge and corner with that edge's cursor.
//
// On a composited desktop the window carries its own soft shadow, as client-side decorations
// do: a transparent margin around the page, which the window manager is told is no part of the
// window (_GTK_FRAME_EXTENTS), holds the shadow and, next to the page, the resize handles.
// Without a compositor a band lies over each edge of the page instead, and the page is told so
// (the CSS variable --window-edge-band). A window that is maximised, full-screen or tiled has
// neither margin nor bands.
//
// Main thread only.
#include <vector>

#include <gdk/gdk.h>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace qv {

class WindowEdges {
 public:
  WindowEdges() = default;
  WindowEdges(const WindowEdges&) = delete;
  WindowEdges& operator=(const WindowEdges&) = delete;

  // Before `window` is realised: a window that is to have a shadow takes a visual with alpha
  // when a compositor runs, for its margin. Answers the margin the window starts with (0: none).
  int choose_visual(GtkWidget* window, bool shadow);
  // Once the page's `overlay` is in the window: the bands over the page of a resizable window,
  // what the edges answer to, the first margin and the page's minimum size. `content` takes the
  // page's style sheet of the bands; `background` is painted under the page until it paints.
  void attach(GtkWidget* window, GtkWidget* overlay, WebKitUserContentManager* content, GdkRGBA background,
              int min_width, int min_height, bool resizable);
  // Before the window's owner destroys it: nothing of the edges runs after.
  void detach();

  // The transparent margin around the page on every side (the shadow's), 0 for none.
  int margin() const { return margin_; }

 private:
  struct Signals;

  // The resize bands along the four edges, over the page.
  void add_bands();
  // Chooses between the shadow's margin (composited desktop) and the bands over the page, and
  // neither for a window that is maximised, full-screen or tiled; sets the page's size, the
  // minimum size and what the window manager and the page are told to match.
  void update_frame();
  // The page's margin (0 for none), the minimum size that goes with it, and apply_margin().
  void set_margin(int margin);
  // The margin as the realised window needs it: its frame extents and update_margin_input().
  void apply_margin();
  // Places the margin's resize handles around the page, making them first (hides them without a
  // margin), and lets only the page and the handles take presses. A handle is an input-only
  // window of the realised window with the cursor of its edge or corner: the pointer shows that
  // cursor over it at once, and the page, beside it in the window, never inherits it.
  void update_margin_input();
  void remove_margin_handles();
  // The window has been destroyed: its widgets are gone.
  void forget();

  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GdkRGBA background_{};
  int min_width_ = 0, min_height_ = 0;
  // The window has a visual with alpha (a compositor ran when it was made): it can have a margin.
  bool alpha_ = false;
  // Maximised, full-screen or tiled: no margin, no bands.
  bool fixed_ = false;
  // The transparent margin around the page on every side, 0 for none.
  int margin_ = 0;
  // The margin's resize handles while the window is realised (with a visual with alpha).
  std::vector<GdkWindow*> handles_;
  // Whether the page has been told that bands lie over its edges.
  bool edge_style_ = false;
  // The four resize bands (top, bottom, left, right); empty for a window of fixed size.
  std::vector<GtkWidget*> bands_;
};

}  // namespace qv
