#include "shell/window_edges.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qv {

namespace {

// Where no compositor runs, the window is its visible rectangle: a band along each edge, over
// the page's outermost pixels, hands a press to the window manager's resize (as thin as still
// easy to hit), and how far from a corner a press on a band takes the corner. The page keeps
// its scroll bars clear of the bands (told by kEdgeBandStyle), so that they stay whole.
constexpr int kEdgeBand = 5;
constexpr int kCornerReach = 18;
constexpr const char* kEdgeBandStyle = ":root { --window-edge-band: 5px; }";
// The window's visible edge, one pixel along the outer side of the bands: light enough to part
// the dark page from a dark desktop, faint enough not to frame it.
constexpr double kEdgeLine[4] = {1.0, 1.0, 1.0, 0.16};

// On a composited desktop: the margin that holds the shadow, how the shadow falls (a little
// downwards), and how far out of the page the resize handles reach; a press further out goes
// through to whatever lies below.
constexpr int kShadowMargin = 24;
constexpr int kShadowOffsetY = 3;
constexpr double kShadowAlpha = 0.55;
constexpr int kResizeReach = 10;

enum class Side { Top, Bottom, Left, Right };

// The three parts of a side: its first kCornerReach pixels and its last, which resize from the
// corner, and what lies between.
enum class Part { First, Middle, Last };

Part part_at(int along, int length) {
  return along < kCornerReach ? Part::First : along >= length - kCornerReach ? Part::Last : Part::Middle;
}

GdkWindowEdge edge_of(Side side, Part part) {
  const bool first = part == Part::First, last = part == Part::Last;
  switch (side) {
    case Side::Top:
      return first ? GDK_WINDOW_EDGE_NORTH_WEST : last ? GDK_WINDOW_EDGE_NORTH_EAST : GDK_WINDOW_EDGE_NORTH;
    case Side::Bottom:
      return first ? GDK_WINDOW_EDGE_SOUTH_WEST : last ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_SOUTH;
    case Side::Left:
      return first ? GDK_WINDOW_EDGE_NORTH_WEST : last ? GDK_WINDOW_EDGE_SOUTH_WEST : GDK_WINDOW_EDGE_WEST;
    case Side::Right:
      return first ? GDK_WINDOW_EDGE_NORTH_EAST : last ? GDK_WINDOW_EDGE_SOUTH_EAST : GDK_WINDOW_EDGE_EAST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
  }
  return "default";
}

Side side_of(GtkWidget* band) {
  return static_cast<Side>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(band), "qv-side")));
}

// One resize handle of the margin: where it lies in the window, and the edge or corner it stands for.
struct MarginHandle {
  GdkWindowEdge edge;
  GdkRectangle area;
};
constexpr std::size_t kMarginHandles = 12;

// The handles of a window of width x height with this margin: strips kResizeReach deep along
// each side of the page, each cut into its three parts. The top and bottom strips reach past
// the page's sides, over the margin's corners.
std::array<MarginHandle, kMarginHandles> margin_handles(int width, int height, int margin) {
  const int out = margin - kResizeReach;
  const int page_width = width - 2 * margin, page_height = height - 2 * margin;
  std::array<MarginHandle, kMarginHandles> handles{};
  std::size_t n = 0;
  for (Side side : {Side::Top, Side::Bottom, Side::Left, Side::Right}) {
    const bool across = side == Side::Top || side == Side::Bottom;
    const int length = across ? page_width : page_height;
    const int beyond = across ? kResizeReach : 0;
    const int cuts[4] = {-beyond, kCornerReach, std::max(kCornerReach, length - kCornerReach), length + beyond};
    const bool leading = side == Side::Top || side == Side::Left;
    const int at = leading ? out : margin + (across ? page_height : page_width);
    for (int i = 0; i < 3; ++i) {
      const int from = cuts[i], size = std::max(0, cuts[i + 1] - cuts[i]);
      const GdkRectangle area = across ? GdkRectangle{margin + from, at, size, kResizeReach}
                                       : GdkRectangle{at, margin + from, kResizeReach, size};
      handles[n++] = {edge_of(side, static_cast<Part>(i)), area};
    }
  }
  return handles;
}

// The soft shadow of the rectangle (x, y, width, height), moved down a little: the rectangle
// and rings of falling strength around it, each painted once, so that the strength of a ring
// is exactly its own.
void draw_shadow(cairo_t* cr, double x, double y, double width, double height, int reach) {
  y += kShadowOffsetY;
  cairo_save(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  // Under the page the shadow is whole; where it falls below the page, that shows.
  cairo_rectangle(cr, x, y, width, height);
  cairo_set_source_rgba(cr, 0, 0, 0, kShadowAlpha);
  cairo_fill(cr);
  const double sigma = reach / 2.6;
  for (int d = 1; d <= reach; ++d) {
    const double alpha = kShadowAlpha * std::exp(-(d - 0.5) * (d - 0.5) / (2 * sigma * sigma));
    for (int ring = 0; ring < 2; ++ring) {
      // The outer outline of the ring, then its inner one; their corners round off with the distance.
      const double out = ring == 0 ? d : d - 1, r = out;
      cairo_new_sub_path(cr);
      cairo_arc(cr, x + width + out - r, y - out + r, r, -M_PI / 2, 0);
      cairo_arc(cr, x + width + out - r, y + height + out - r, r, 0, M_PI / 2);
      cairo_arc(cr, x - out + r, y + height + out - r, r, M_PI / 2, M_PI);
      cairo_arc(cr, x - out + r, y - out + r, r, M_PI, 3 * M_PI / 2);
      cairo_close_path(cr);
    }
    cairo_set_source_rgba(cr, 0, 0, 0, alpha);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

// An input-only child of `parent` that shows the resize cursor of `edge` and takes presses for it.
GdkWindow* new_handle_window(GdkWindow* parent, GdkWindowEdge edge) {
  GdkWindowAttr attributes{};
  attributes.window_type = GDK_WINDOW_CHILD;
  attributes.wclass = GDK_INPUT_ONLY;
  attributes.width = attributes.height = 1;
  attributes.event_mask = GDK_BUTTON_PRESS_MASK;
  attributes.cursor = gdk_cursor_new_from_name(gdk_window_get_display(parent), cursor_name(edge));
  GdkWindow* window = gdk_window_new(parent, &attributes, attributes.cursor ? GDK_WA_CURSOR : 0);
  g_clear_object(&attributes.cursor);
  g_object_set_data(G_OBJECT(window), "qv-edge", GINT_TO_POINTER(static_cast<int>(edge)));
  return window;
}

GdkWindowEdge edge_of_event(GtkWidget* band, double x, double y) {
  Side side = side_of(band);
  const bool across = side == Side::Top || side == Side::Bottom;
  return edge_of(side, part_at(static_cast<int>(across ? x : y),
                               across ? gtk_widget_get_allocated_width(band) : gtk_widget_get_allocated_height(band)));
}

}  // namespace

// ---- C signal trampolines ----
struct WindowEdges::Signals {
  static WindowEdges* self(gpointer data) { return static_cast<WindowEdges*>(data); }

  static void on_window_allocate(GtkWidget*, GdkRectangle*, gpointer data) { self(data)->update_margin_input(); }
  static void on_realize(GtkWidget*, gpointer data) { self(data)->apply_margin(); }
  static void on_unrealize(GtkWidget*, gpointer data) { self(data)->remove_margin_handles(); }
  static void on_composited_changed(GdkScreen*, gpointer data) { self(data)->update_frame(); }
  // The margin's shadow, and under the page the window's background until the page paints.
  static gboolean on_window_draw(GtkWidget* window, cairo_t* cr, gpointer data) {
    WindowEdges* w = self(data);
    const int m = w->margin_;
    if (m == 0) return FALSE;  // GTK paints the background
    const int width = gtk_widget_get_allocated_width(window), height = gtk_widget_get_allocated_height(window);
    GdkRectangle clip;
    const bool margin_in_clip = !gdk_cairo_get_clip_rectangle(cr, &clip) || clip.x < m || clip.y < m ||
                                clip.x + clip.width > width - m || clip.y + clip.height > height - m;
    if (margin_in_clip) {
      cairo_save(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_paint(cr);
      cairo_restore(cr);
      draw_shadow(cr, m, m, width - 2 * m, height - 2 * m, m - kShadowOffsetY);
    }
    gdk_cairo_set_source_rgba(cr, &w->background_);
    cairo_rectangle(cr, m, m, width - 2 * m, height - 2 * m);
    cairo_fill(cr);
    return FALSE;
  }
  // A press on a handle of the margin resizes the window from the handle's edge or corner.
  static gboolean on_margin_press(GtkWidget* window, GdkEventButton* e, gpointer data) {
    const auto& handles = self(data)->handles_;
    if (std::ranges::find(handles, e->window) == handles.end()) return FALSE;
    if (e->type != GDK_BUTTON_PRESS || e->button != GDK_BUTTON_PRIMARY) return TRUE;
    const auto edge = static_cast<GdkWindowEdge>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(e->window), "qv-edge")));
    gtk_window_begin_resize_drag(GTK_WINDOW(window), edge, static_cast<gint>(e->button), static_cast<gint>(e->x_root),
                                 static_cast<gint>(e->y_root), e->time);
    return TRUE;
  }
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    constexpr int fixed = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
    // Focus changes come this way too; only a change of the fixed states matters here.
    const bool now_fixed = (e->new_window_state & fixed) != 0;
    if (now_fixed == self(data)->fixed_) return FALSE;
    self(data)->fixed_ = now_fixed;
    self(data)->update_frame();
    return FALSE;
  }
  static gboolean on_edge_press(GtkWidget* band, GdkEventButton* e, gpointer data) {
    if (e->type != GDK_BUTTON_PRESS || e->button != GDK_BUTTON_PRIMARY) return TRUE;
    // The window manager resizes from here, as it would by its own frame (minimum size included).
    gtk_window_begin_resize_drag(GTK_WINDOW(self(data)->window_), edge_of_event(band, e->x, e->y),
                                 static_cast<gint>(e->button), static_cast<gint>(e->x_root),
                                 static_cast<gint>(e->y_root), e->time);
    return TRUE;
  }
  // The pointer over a band shows the resize cursor of the edge or corner under it.
  static void show_edge_cursor(GtkWidget* band, GdkWindow* window, double x, double y) {
    GdkWindowEdge edge = edge_of_event(band, x, y);
    // The edge whose cursor the band shows, plus one (0: none yet).
    if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(band), "qv-cursor")) == static_cast<int>(edge) + 1) return;
    g_object_set_data(G_OBJECT(band), "qv-cursor", GINT_TO_POINTER(static_cast<int>(edge) + 1));
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(band), cursor_name(edge));
    gdk_window_set_cursor(window, cursor);
    if (cursor) g_object_unref(cursor);
  }
  static gboolean on_edge_motion(GtkWidget* band, GdkEventMotion* e, gpointer) {
    show_edge_cursor(band, e->window, e->x, e->y);
    return FALSE;
  }
  static gboolean on_edge_enter(GtkWidget* band, GdkEventCrossing* e, gpointer) {
    show_edge_cursor(band, e->window, e->x, e->y);
    return FALSE;
  }
  static gboolean on_edge_draw(GtkWidget* band, cairo_t* cr, gpointer) {
    const int w = gtk_widget_get_allocated_width(band), h = gtk_widget_get_allocated_height(band);
    cairo_set_source_rgba(cr, kEdgeLine[0], kEdgeLine[1], kEdgeLine[2], kEdgeLine[3]);
    switch (side_of(band)) {
      case Side::Top:
        cairo_rectangle(cr, 0, 0, w, 1);
        break;
      case Side::Bottom:
        cairo_rectangle(cr, 0, h - 1, w, 1);
        break;
      // The top and bottom bands draw the corners' pixels.
      case Side::Left:
        cairo_rectangle(cr, 0, 1, 1, h - 2);
        break;
      case Side::Right:
        cairo_rectangle(cr, w - 1, 1, 1, h - 2);
        break;
    }
    cairo_fill(cr);
    return TRUE;
  }
  static void on_destroy(GtkWidget*, gpointer data) { self(data)->forget(); }
};

int WindowEdges::choose_visual(GtkWidget* window, bool shadow) {
  // The margin must be transparent: that takes a visual with alpha, chosen before the window is
  // realised, and a compositor.
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (shadow && gdk_screen_is_composited(screen)) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(window, visual);
      alpha_ = true;
    }
  }
  return alpha_ ? kShadowMargin : 0;
}

void WindowEdges::attach(GtkWidget* window, GtkWidget* overlay, WebKitUserContentManager* content, GdkRGBA background,
                         int min_width, int min_height, bool resizable) {
  window_ = window;
  overlay_ = overlay;
  content_ = content;
  background_ = background;
  min_width_ = min_width;
  min_height_ = min_height;
  g_signal_connect(window_, "destroy", G_CALLBACK(Signals::on_destroy), this);
  if (resizable) {
    add_bands();
    g_signal_connect(window_, "window-state-event", G_CALLBACK(Signals::on_window_state), this);
    if (alpha_) {
      g_signal_connect(window_, "draw", G_CALLBACK(Signals::on_window_draw), this);
      g_signal_connect(window_, "button-press-event", G_CALLBACK(Signals::on_margin_press), this);
      g_signal_connect_after(window_, "realize", G_CALLBACK(Signals::on_realize), this);
      g_signal_connect(window_, "unrealize", G_CALLBACK(Signals::on_unrealize), this);
      g_signal_connect_after(window_, "size-allocate", G_CALLBACK(Signals::on_window_allocate), this);
    }
    g_signal_connect(gtk_widget_get_screen(window_), "composited-changed", G_CALLBACK(Signals::on_composited_changed),
                     this);
  }
  set_margin(alpha_ ? kShadowMargin : 0);
  update_frame();
}

void WindowEdges::detach() {
  if (!window_) return;
  remove_margin_handles();
  g_signal_handlers_disconnect_by_data(window_, this);
  forget();
}

void WindowEdges::forget() {
  if (window_) g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window_), this);
  window_ = nullptr;
  overlay_ = nullptr;
  content_ = nullptr;
  handles_.clear();
  bands_.clear();
}

void WindowEdges::add_bands() {
  struct Band {
    Side side;
    GtkAlign h, v;
  };
  const Band bands[] = {{Side::Top, GTK_ALIGN_FILL, GTK_ALIGN_START},
                        {Side::Bottom, GTK_ALIGN_FILL, GTK_ALIGN_END},
                        {Side::Left, GTK_ALIGN_START, GTK_ALIGN_FILL},
                        {Side::Right, GTK_ALIGN_END, GTK_ALIGN_FILL}};
  for (const Band& b : bands) {
    GtkWidget* band = gtk_event_box_new();
    g_object_set_data(G_OBJECT(band), "qv-side", GINT_TO_POINTER(static_cast<int>(b.side)));
    gtk_widget_set_halign(band, b.h);
    gtk_widget_set_valign(band, b.v);
    // Drawn by us: the edge line, and nothing over the page beside it.
    gtk_widget_set_app_paintable(band, TRUE);
    gtk_widget_add_events(band, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK);
    g_signal_connect(band, "button-press-event", G_CALLBACK(Signals::on_edge_press), this);
    g_signal_connect(band, "motion-notify-event", G_CALLBACK(Signals::on_edge_motion), this);
    g_signal_connect(band, "enter-notify-event", G_CALLBACK(Signals::on_edge_enter), this);
    g_signal_connect(band, "draw", G_CALLBACK(Signals::on_edge_draw), this);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), band);
    gtk_widget_show(band);
    bands_.push_back(band);
  }
}

void WindowEdges::update_frame() {
  if (!window_) return;
  const bool resizable = !bands_.empty();
  const bool shadow = alpha_ && !fixed_ && gdk_screen_is_composited(gtk_widget_get_screen(window_));
  const int margin = shadow ? kShadowMargin : 0;
  // The bands resize only where the window has no margin to do it in; with one, they draw the
  // edge line and let every press through to the page.
  for (GtkWidget* band : bands_) {
    const bool across = side_of(band) == Side::Top || side_of(band) == Side::Bottom;
    const int thickness = shadow ? 1 : kEdgeBand;
    gtk_widget_set_size_request(band, across ? -1 : thickness, across ? thickness : -1);
    // Neither the band nor the overlay's window around it takes a press then.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), band, shadow ? TRUE : FALSE);
    if (shadow) {
      cairo_region_t* none = cairo_region_create();
      gtk_widget_input_shape_combine_region(band, none);
      cairo_region_destroy(none);
    } else {
      gtk_widget_input_shape_combine_region(band, nullptr);
    }
    gtk_widget_set_visible(band, fixed_ ? FALSE : TRUE);
  }
  const bool bands_over_page = resizable && !fixed_ && !shadow;
  if (content_ && bands_over_page != edge_style_) {
    edge_style_ = bands_over_page;
    webkit_user_content_manager_remove_all_style_sheets(content_);
    if (bands_over_page) {
      WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(kEdgeBandStyle, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
      webkit_user_content_manager_add_style_sheet(content_, sheet);
      webkit_user_style_sheet_unref(sheet);
    }
  }
  if (margin != margin_) set_margin(margin);
}

void WindowEdges::set_margin(int margin) {
  margin_ = margin;
  gtk_widget_set_margin_start(overlay_, margin);
  gtk_widget_set_margin_end(overlay_, margin);
  gtk_widget_set_margin_top(overlay_, margin);
  gtk_widget_set_margin_bottom(overlay_, margin);
  // With a margin GTK must not paint the window's background over it; the shadow's draw does
  // the painting.
  gtk_widget_set_app_paintable(window_, margin > 0 ? TRUE : FALSE);
  if (min_width_ > 0 || min_height_ > 0) {
    GdkGeometry hints{};
    hints.min_width = min_width_ + 2 * margin;
    hints.min_height = min_height_ + 2 * margin;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  apply_margin();
  gtk_widget_queue_draw(window_);
}

void WindowEdges::apply_margin() {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gdk) return;  // the realize handler comes back here
  // Maximising, tiling and placing then go by the visible rectangle.
  gdk_window_set_shadow_width(gdk, margin_, margin_, margin_, margin_);
  update_margin_input();
}

void WindowEdges::remove_margin_handles() {
  for (GdkWindow* window : handles_) {
    gtk_widget_unregister_window(window_, window);
    gdk_window_destroy(window);
  }
  handles_.clear();
}

void WindowEdges::update_margin_input() {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gdk || !alpha_) return;
  if (margin_ == 0) {
    for (GdkWindow* window : handles_) gdk_window_hide(window);
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    return;
  }
  const int width = gtk_widget_get_allocated_width(window_), height = gtk_widget_get_allocated_height(window_);
  const auto placed = margin_handles(width, height, margin_);
  if (handles_.empty()) {
    for (const MarginHandle& handle : placed) {
      handles_.push_back(new_handle_window(gdk, handle.edge));
      gtk_widget_register_window(window_, handles_.back());
    }
  }
  for (std::size_t i = 0; i < handles_.size(); ++i) {
    const GdkRectangle& a = placed[i].area;
    if (a.width <= 0 || a.height <= 0) {
      gdk_window_hide(handles_[i]);
      continue;
    }
    gdk_window_move_resize(handles_[i], a.x, a.y, a.width, a.height);
    gdk_window_show_unraised(handles_[i]);
  }
  // The page and the handles around it; the rest of the shadow lets presses through.
  const int out = margin_ - kResizeReach;
  const cairo_rectangle_int_t taken{out, out, width - 2 * out, height - 2 * out};
  cairo_region_t* region = cairo_region_create_rectangle(&taken);
  gdk_window_input_shape_combine_region(gdk, region, 0, 0);
  cairo_region_destroy(region);
}

}  // namespace qv
