#include "shell/child_views.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/main_loop.hpp"

namespace qv {

namespace {

// Whole logical pixels; NaN and values beyond the int range are held in range.
int whole(double v, int low) {
  if (std::isnan(v)) return low;
  v = std::clamp(v, -1e9, 1e9);
  return std::max(low, static_cast<int>(std::lround(v)));
}
int whole_size(double v) { return whole(v, 1); }
int whole_offset(double v) { return whole(v, -1000000000); }

}  // namespace

struct ChildViews::View {
  ChildViews* owner = nullptr;
  ChildViewOptions options;
  GtkWidget* view = nullptr;     // the WebKitWebView
  GtkWidget* window = nullptr;   // own window, or null when laid over the main window
  GtkWidget* overlay = nullptr;  // the main window's overlay it lies on (null once that is gone)
  bool closing = false;
  ~View() {
    forget_overlay();
    // Our own references: the widgets outlive a destroyed parent until we let them go.
    if (view) g_object_unref(view);
    if (window) g_object_unref(window);
  }

  void forget_overlay() {
    if (!overlay) return;
    g_signal_handlers_disconnect_by_data(overlay, this);
    g_object_remove_weak_pointer(G_OBJECT(overlay), reinterpret_cast<gpointer*>(&overlay));
    overlay = nullptr;
  }

  // ---- C signal trampolines ----
  // The overlay asks where its child goes: at the bounds as given, negative x or y included,
  // which margins could not express.
  static gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* rect, gpointer data) {
    auto* self = static_cast<View*>(data);
    if (widget != self->view) return FALSE;
    const Bounds& b = self->options.bounds;
    rect->x = whole_offset(b.x);
    rect->y = whole_offset(b.y);
    rect->width = whole_size(b.width);
    rect->height = whole_size(b.height);
    return TRUE;
  }
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer data) {
    auto* self = static_cast<View*>(data);
    return self->owner->decide_policy(self, decision, type) ? TRUE : FALSE;
  }
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static void on_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<View*>(data);
    self->owner->close_view(self);
  }
  static gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<View*>(data);
    self->owner->close_view(self);
    return TRUE;  // close_view destroys the window itself
  }
};

ChildViews::ChildViews(std::string window_title) : window_title_(std::move(window_title)) {}

ChildViews::~ChildViews() {
  for (auto& [label, child] : views_) {
    child->forget_overlay();
    if (child->view) g_signal_handlers_disconnect_by_data(child->view, child.get());
    if (child->window) {
      g_signal_handlers_disconnect_by_data(child->window, child.get());
      gtk_widget_destroy(child->window);
    }
  }
}

Status ChildViews::open(ChildViewOptions options, GtkWidget* overlay) {
  if (views_.contains(options.label)) return fail_msg("A view labelled " + options.label + " is already open.");
  if (!options.own_window && !overlay) return fail_msg("The main window is closed.");
  auto child = std::make_unique<View>();
  child->owner = this;
  child->options = std::move(options);
  View* c = child.get();
  const Bounds& b = c->options.bounds;

  // Its own ephemeral context: no page files, no bridge, no script of ours, no data kept.
  WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
  c->view = GTK_WIDGET(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr)));
  g_object_unref(ctx);
  g_signal_connect(c->view, "decide-policy", G_CALLBACK(View::on_policy), c);
  g_signal_connect(c->view, "create", G_CALLBACK(View::on_create), c);
  g_signal_connect(c->view, "close", G_CALLBACK(View::on_close), c);

  if (c->options.own_window) {
    c->window = GTK_WIDGET(g_object_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    const std::string& title = c->options.title.empty() ? window_title_ : c->options.title;
    gtk_window_set_title(GTK_WINDOW(c->window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(c->window), whole_size(b.width), whole_size(b.height));
    if (c->options.min_width > 0 || c->options.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = whole_size(c->options.min_width);
      hints.min_height = whole_size(c->options.min_height);
      gtk_window_set_geometry_hints(GTK_WINDOW(c->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_position(GTK_WINDOW(c->window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(c->window), c->view);
    g_signal_connect(c->window, "delete-event", G_CALLBACK(View::on_window_delete), c);
    gtk_widget_show_all(c->window);
    gtk_window_present(GTK_WINDOW(c->window));
  } else {
    c->overlay = overlay;
    g_object_add_weak_pointer(G_OBJECT(overlay), reinterpret_cast<gpointer*>(&c->overlay));
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(View::on_child_position), c);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), c->view);
    gtk_widget_show(c->view);
  }
  gtk_widget_grab_focus(c->view);
  std::string url = c->options.url;
  views_[c->options.label] = std::move(child);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(c->view), url.c_str());
  return {};
}

bool ChildViews::set_bounds(const std::string& label, const Bounds& b) {
  auto it = views_.find(label);
  if (it == views_.end()) return false;
  View* c = it->second.get();
  if (c->window) {
    gtk_window_resize(GTK_WINDOW(c->window), whole_size(b.width), whole_size(b.height));
  } else {
    c->options.bounds = b;
    gtk_widget_queue_resize(c->view);
  }
  return true;
}

void ChildViews::close(const std::string& label) {
  auto it = views_.find(label);
  if (it != views_.end()) close_view(it->second.get());
}

void ChildViews::close_all() {
  std::vector<View*> open;
  for (auto& [label, child] : views_) open.push_back(child.get());
  for (View* c : open) close_view(c);
}

void ChildViews::close_view(View* c) {
  if (c->closing) return;
  c->closing = true;
  auto it = views_.find(c->options.label);
  std::unique_ptr<View> owned;
  if (it != views_.end() && it->second.get() == c) {
    owned = std::move(it->second);
    views_.erase(it);
  }
  g_signal_handlers_disconnect_by_data(c->view, c);
  if (c->window) g_signal_handlers_disconnect_by_data(c->window, c);
  c->forget_overlay();
  gtk_widget_hide(c->window ? c->window : c->view);
  // The widgets go once the current signal (a navigation decision, a close) has returned:
  // the view's own handlers may be what asked for the close.
  if (owned) {
    std::shared_ptr<View> later(std::move(owned));
    post_to_main_loop([later] { gtk_widget_destroy(later->window ? later->window : later->view); });
  }
  if (c->options.on_closed) c->options.on_closed();
}

bool ChildViews::decide_policy(View* c, void* raw, int type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return false;
  auto* decision = WEBKIT_POLICY_DECISION(raw);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  bool allowed = !c->options.on_navigation || c->options.on_navigation(target);
  if (c->closing) {  // the handler closed the view
    webkit_policy_decision_ignore(decision);
    return true;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No second window: an allowed target opens in the same view.
    webkit_policy_decision_ignore(decision);
    if (allowed && views_.contains(c->options.label)) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(c->view), uri);
    return true;
  }
  if (allowed)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return true;
}

}  // namespace qv
