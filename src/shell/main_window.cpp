#include "shell/main_window.hpp"

#include <glob.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/config.hpp"
#include "shell/page_scheme.hpp"

namespace qv {

namespace {

// The name of the bench's message channel (registered only with the bench switch).
constexpr const char* kBenchHandler = "quorvaneBench";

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

// On a composited desktop the window carries its own soft shadow, as client-side decorations
// do: a transparent margin around the page, which the window manager is told is no part of
// the window (_GTK_FRAME_EXTENTS), holds the shadow and, next to the page, the resize handles.
// The shadow falls a little downwards; a press further out than kResizeReach goes through to
// whatever lies below.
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

// One line on standard output with the monotonic clock, which the bench compares with its own.
void print_bench_mark(const char* what) {
  std::printf("bench %s %lld\n", what, static_cast<long long>(g_get_monotonic_time()));
  std::fflush(stdout);
}

}  // namespace

// ---- C signal trampolines ----
struct MainWindow::Signals {
  static MainWindow* self(gpointer data) { return static_cast<MainWindow*>(data); }

  static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
    serve_page_request(request, self(data)->view_, self(data)->context_);
  }
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    return decide_main_view_policy(decision, type) ? TRUE : FALSE;
  }
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (self(data)->bench_) print_bench_mark("page-committed");
    self(data)->hooks_.document_changed();
  }
  static void on_view_close(WebKitWebView*, gpointer data) { self(data)->hooks_.page_closed(); }
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "was ended"
                                                                         : "crashed or was killed";
    self(data)->on_web_process_ended(why);
  }
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    MainWindow* w = self(data);
    if (!w->mapped_once_) print_bench_mark("mapped");
    w->mapped_once_ = true;
    return FALSE;
  }
  static void on_bench_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    // Only short marks of lower-case letters, digits and hyphens are printed, one per line.
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string_view mark(text);
    bool plain = !mark.empty() && mark.size() <= 40 && std::ranges::all_of(mark, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (plain) print_bench_mark(text);
    g_free(text);
  }
  static void on_close_clicked(GtkButton*, gpointer data) { self(data)->close(); }
  static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer data) {
    if (e->type == GDK_BUTTON_PRESS) on_button(self(data), true, e);
    return FALSE;
  }
  static gboolean on_button_release(GtkWidget*, GdkEventButton* e, gpointer data) {
    on_button(self(data), false, e);
    return FALSE;
  }
  static void on_button(MainWindow* w, bool pressed, const GdkEventButton* e) {
    if (e->button != GDK_BUTTON_PRIMARY) return;  // only the left button drags
    w->press_ = {pressed, e->button, e->x_root, e->y_root, e->time};
  }
  // The page's size is the size of the window's visible rectangle, whatever margin lies around it.
  static void on_page_allocate(GtkWidget* overlay, GdkRectangle* a, gpointer data) {
    MainWindow* w = self(data);
    if (a->width == w->last_width_ && a->height == w->last_height_) return;
    w->last_width_ = a->width;
    w->last_height_ = a->height;
    int scale = gtk_widget_get_scale_factor(overlay);
    w->hooks_.emit("shell://resize", Json{{"width", a->width * scale}, {"height", a->height * scale}});
  }
  static void on_window_allocate(GtkWidget*, GdkRectangle*, gpointer data) { self(data)->update_margin_input(); }
  static void on_realize(GtkWidget*, gpointer data) { self(data)->apply_margin(); }
  static void on_unrealize(GtkWidget*, gpointer data) { self(data)->remove_margin_handles(); }
  static void on_composited_changed(GdkScreen*, gpointer data) { self(data)->update_frame(); }
  // The margin's shadow, and under the page the window's background until the page paints.
  static gboolean on_window_draw(GtkWidget* window, cairo_t* cr, gpointer data) {
    MainWindow* w = self(data);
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
  static gboolean on_visibility(GtkWidget*, GdkEventVisibility* e, gpointer data) {
    self(data)->set_obscured(e->state == GDK_VISIBILITY_FULLY_OBSCURED);
    return FALSE;
  }
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
    self(data)->hooks_.emit("shell://focus", true);
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
    self(data)->hooks_.emit("shell://focus", false);
    return FALSE;
  }
  static void on_destroy(GtkWidget* window, gpointer data) {
    MainWindow* w = self(data);
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window), data);
    w->window_ = nullptr;
    w->view_ = nullptr;
    w->overlay_ = nullptr;
    w->edges_.clear();
    w->hooks_.destroyed();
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
  static WebKitWebView* on_automation_create(WebKitAutomationSession*, gpointer data) { return self(data)->view_; }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "quorvane-launcher");
    if (auto v = parse_semver(kVersion))
      webkit_application_info_set_version(info, static_cast<guint64>(v->major), static_cast<guint64>(v->minor),
                                          static_cast<guint64>(v->patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create), data);
  }
};

MainWindow::MainWindow(const AppContext& context, bool automation, Hooks hooks, bool bench)
    : context_(context), automation_(automation), bench_(bench), hooks_(std::move(hooks)) {}

MainWindow::~MainWindow() {
  if (window_) {
    remove_margin_handles();
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window_), this);
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
  if (web_context_) {
    g_signal_handlers_disconnect_by_data(web_context_, this);
    g_object_unref(web_context_);
  }
}

GtkWindow* MainWindow::gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

namespace {
// No GPU to draw with: no render node, or Mesa told to draw in software. Asked before GTK starts
// and again for the view; the answer does not change while the process runs.
bool no_gpu() {
  static const bool none = [] {
    if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE"); forced && *forced && std::string_view(forced) != "0")
      return true;
    glob_t nodes{};
    const bool gpu = glob("/dev/dri/renderD*", 0, nullptr, &nodes) == 0 && nodes.gl_pathc > 0;
    globfree(&nodes);
    return !gpu;
  }();
  return none;
}

// Whether this display draws GL in software (Mesa's llvmpipe or softpipe, as under Xvfb or in a
// virtual machine without a GPU). There WebKit's accelerated compositing makes every frame a
// software GL frame: the first paint takes seconds and an animated page keeps cores busy, where
// painting without it costs about half. Without a GPU the answer needs no GL at all, which saves
// starting it (a tenth of a second in software); with one, GL is asked for its renderer. A
// display whose GL cannot be asked keeps WebKit's choice.
bool software_gl() {
  if (no_gpu()) return true;
  GdkWindow* root = gdk_get_default_root_window();
  if (!root) return false;
  GError* error = nullptr;
  GdkGLContext* context = gdk_window_create_gl_context(root, &error);
  bool software = false;
  if (context && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const std::string_view renderer = text ? text : "";
    software = renderer.find("llvmpipe") != std::string_view::npos ||
               renderer.find("softpipe") != std::string_view::npos ||
               renderer.find("Software Rasterizer") != std::string_view::npos;
    gdk_gl_context_clear_current();
  }
  g_clear_error(&error);
  if (context) g_object_unref(context);
  return software;
}
}  // namespace

void prepare_software_display() {
  // Without this WebKit starts GL for its compositor while the web context is made (about 0.2 s
  // on a software display), although the view will never composite. An explicit choice in the
  // environment is left alone.
  if (no_gpu()) setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

Status MainWindow::create(const WindowConfig& cfg, WebKitUserContentManager* content) {
  // A context of our own: the page scheme and automation belong to this shell alone.
  web_context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context_, kPageScheme, Signals::on_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  // One local page that is never navigated away from: no page cache, no big memory caches.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(Signals::on_automation_started), this);
  }

  // The settings go in with the view, so that a view painted without GL never starts GL.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, cfg.devtools ? TRUE : FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  const bool software = software_gl();
  if (software) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "settings", settings,
                                       "user-content-manager", content, "is-controlled-by-automation",
                                       automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  if (software) {
    // The page moves its decoration at a calmer pace when every moving frame is painted on the CPU.
    WebKitUserScript* script = webkit_user_script_new(
        "Object.defineProperty(window, 'softwarePaint', { value: true });", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  background_ = GdkRGBA{0.043, 0.043, 0.055, 1.0};
  if (!cfg.background_color.empty()) gdk_rgba_parse(&background_, cfg.background_color.c_str());
  webkit_web_view_set_background_color(view_, &background_);
  content_ = content;

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), cfg.title.c_str());
  min_width_ = cfg.min_width;
  min_height_ = cfg.min_height;
  // A window with a shadow of its own needs a visual with alpha for its margin, chosen before
  // the window is realised; without a compositor the margin could not be transparent.
  const bool shadow = cfg.resizable && cfg.shadow && !cfg.decorations;
  GdkScreen* screen = gtk_widget_get_screen(window_);
  if (shadow && gdk_screen_is_composited(screen)) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(window_, visual);
      alpha_ = true;
    }
  }
  const int margin = alpha_ ? kShadowMargin : 0;
  gtk_window_set_default_size(GTK_WINDOW(window_), cfg.width + 2 * margin, cfg.height + 2 * margin);
  if (cfg.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window_), cfg.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window_), cfg.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(GTK_WINDOW(window_), cfg.closable ? TRUE : FALSE);
  if (!context_.window_icon.empty()) {
    // A broken icon leaves the window without one; nothing else depends on it.
    GInputStream* in = g_memory_input_stream_new_from_data(context_.window_icon.data(),
                                                           static_cast<gssize>(context_.window_icon.size()), nullptr);
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(in, nullptr, nullptr)) {
      gtk_window_set_icon(GTK_WINDOW(window_), icon);
      g_object_unref(icon);
    }
    g_object_unref(in);
  }
  // The window's own background matches the page's until the page paints.
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule =
      "window { background-color: " + (cfg.background_color.empty() ? std::string("#0B0B0E") : cfg.background_color) +
      "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  g_signal_connect(overlay_, "size-allocate", G_CALLBACK(Signals::on_page_allocate), this);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::on_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(Signals::on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(Signals::on_view_close), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::on_web_process_terminated), this);
  if (bench_) {
    g_signal_connect(window_, "map-event", G_CALLBACK(Signals::on_map), this);
    std::string signal = std::string("script-message-received::") + kBenchHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(Signals::on_bench_message), this);
    webkit_user_content_manager_register_script_message_handler(content, kBenchHandler);
  }
  g_signal_connect(view_, "button-press-event", G_CALLBACK(Signals::on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(Signals::on_button_release), this);
  gtk_widget_add_events(window_, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window_, "visibility-notify-event", G_CALLBACK(Signals::on_visibility), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(Signals::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(Signals::on_focus_out), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(Signals::on_destroy), this);
  if (cfg.resizable) {
    add_resize_edges();
    g_signal_connect(window_, "window-state-event", G_CALLBACK(Signals::on_window_state), this);
    if (alpha_) {
      g_signal_connect(window_, "draw", G_CALLBACK(Signals::on_window_draw), this);
      g_signal_connect(window_, "button-press-event", G_CALLBACK(Signals::on_margin_press), this);
      g_signal_connect_after(window_, "realize", G_CALLBACK(Signals::on_realize), this);
      g_signal_connect(window_, "unrealize", G_CALLBACK(Signals::on_unrealize), this);
      g_signal_connect_after(window_, "size-allocate", G_CALLBACK(Signals::on_window_allocate), this);
    }
    g_signal_connect(screen, "composited-changed", G_CALLBACK(Signals::on_composited_changed), this);
  }
  set_margin(margin);
  update_frame();

  // Realised but not shown: the page loads while the window stays hidden.
  gtk_widget_show(overlay_);
  gtk_widget_show(GTK_WIDGET(view_));
  url_ = std::string(kPageOrigin) + "/" + cfg.url;
  webkit_web_view_load_uri(view_, url_.c_str());
  if (cfg.visible) return show();
  return {};
}

Status MainWindow::show() {
  if (!window_) return fail_msg("The main window is closed.");
  if (view_) gtk_widget_set_child_visible(GTK_WIDGET(view_), obscured_ ? FALSE : TRUE);
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Status MainWindow::hide() {
  if (!window_) return fail_msg("The main window is closed.");
  // A hidden window's page is a hidden page: nothing moves or is drawn until it shows again.
  if (view_) gtk_widget_set_child_visible(GTK_WIDGET(view_), FALSE);
  gtk_widget_hide(window_);
  return {};
}

void MainWindow::on_web_process_ended(const char* why) {
  if (!view_ || page_lost_) return;
  std::fprintf(stderr, "The page's web process %s.\n", why);
  std::fflush(stderr);
  // The old document's listeners and unanswered calls went with it.
  hooks_.document_changed();
  long long now = g_get_monotonic_time();
  long long window_us = std::chrono::duration_cast<std::chrono::microseconds>(kWebProcessRetryWindow).count();
  bool again = last_web_end_us_ != 0 && now - last_web_end_us_ < window_us;
  last_web_end_us_ = now;
  if (again) {
    std::fprintf(stderr, "The page's web process ended twice within %lld s; the page is not loaded again.\n",
                 static_cast<long long>(kWebProcessRetryWindow.count()));
    std::fflush(stderr);
    show_page_lost();
    return;
  }
  // A new web process starts with the load; the page starts as at start-up and asks the
  // program (which kept running) for its state.
  webkit_web_view_load_uri(view_, url_.c_str());
}

void MainWindow::show_page_lost() {
  page_lost_ = true;
  gtk_widget_hide(GTK_WIDGET(view_));
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  GtkWidget* label = gtk_label_new(kPageLostText);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_widget_set_name(label, "page-lost");
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "#page-lost { color: #f0f0f5; font-size: 14px; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // The window has no frame of its own: the page drew the close button.
  GtkWidget* close = gtk_button_new_with_label("Close");
  gtk_widget_set_halign(close, GTK_ALIGN_CENTER);
  g_signal_connect(close, "clicked", G_CALLBACK(Signals::on_close_clicked), this);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), close, FALSE, FALSE, 0);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), box);
  gtk_widget_show_all(box);
}

void MainWindow::set_obscured(bool obscured) {
  if (!view_ || obscured == obscured_) return;
  obscured_ = obscured;
  // An unmapped view is a hidden page: WebKit stops its animations, timers' frames and drawing.
  // The view keeps its size, so nothing moves when it comes back.
  gtk_widget_set_child_visible(GTK_WIDGET(view_), obscured ? FALSE : TRUE);
  if (!obscured) gtk_widget_queue_allocate(overlay_);
}

void MainWindow::add_resize_edges() {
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
    edges_.push_back(band);
  }
}

void MainWindow::update_frame() {
  if (!window_) return;
  const bool resizable = !edges_.empty();
  const bool shadow = alpha_ && !fixed_ && gdk_screen_is_composited(gtk_widget_get_screen(window_));
  const int margin = shadow ? kShadowMargin : 0;
  // The bands resize only where the window has no margin to do it in; with one, they draw the
  // edge line and let every press through to the page.
  for (GtkWidget* band : edges_) {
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

void MainWindow::set_margin(int margin) {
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

void MainWindow::apply_margin() {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!gdk) return;  // the realize handler comes back here
  // Maximising, tiling and placing then go by the visible rectangle.
  gdk_window_set_shadow_width(gdk, margin_, margin_, margin_, margin_);
  update_margin_input();
}

void MainWindow::remove_margin_handles() {
  for (GdkWindow* window : handles_) {
    gtk_widget_unregister_window(window_, window);
    gdk_window_destroy(window);
  }
  handles_.clear();
}

void MainWindow::update_margin_input() {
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

void MainWindow::minimize() { gtk_window_iconify(GTK_WINDOW(window_)); }

void MainWindow::toggle_maximize(bool only_when_resizable) {
  GtkWindow* w = GTK_WINDOW(window_);
  if (only_when_resizable && !gtk_window_get_resizable(w)) return;
  if (gtk_window_is_maximized(w))
    gtk_window_unmaximize(w);
  else
    gtk_window_maximize(w);
}

void MainWindow::close() { gtk_window_close(GTK_WINDOW(window_)); }

Status MainWindow::start_dragging() {
  if (!press_.down) return fail_msg("The window can be dragged only while the left mouse button is pressed.");
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_.button), static_cast<gint>(press_.x_root),
                             static_cast<gint>(press_.y_root), press_.time);
  press_.down = false;  // the window manager has the pointer now
  return {};
}

}  // namespace qv
