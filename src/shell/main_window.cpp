#include "shell/main_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/config.hpp"
#include "shell/page_scheme.hpp"

namespace qv {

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
    if (event == WEBKIT_LOAD_COMMITTED) self(data)->hooks_.document_changed();
  }
  static void on_view_close(WebKitWebView*, gpointer data) { self(data)->hooks_.page_closed(); }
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
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    MainWindow* w = self(data);
    if (e->width == w->last_width_ && e->height == w->last_height_) return FALSE;
    w->last_width_ = e->width;
    w->last_height_ = e->height;
    int scale = w->window_ ? gtk_widget_get_scale_factor(w->window_) : 1;
    w->hooks_.emit("shell://resize", Json{{"width", e->width * scale}, {"height", e->height * scale}});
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
  static void on_destroy(GtkWidget*, gpointer data) {
    MainWindow* w = self(data);
    w->window_ = nullptr;
    w->view_ = nullptr;
    w->overlay_ = nullptr;
    w->hooks_.destroyed();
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

MainWindow::MainWindow(const AppContext& context, bool automation, Hooks hooks)
    : context_(context), automation_(automation), hooks_(std::move(hooks)) {}

MainWindow::~MainWindow() {
  if (window_) {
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

Status MainWindow::create(const WindowConfig& cfg, WebKitUserContentManager* content) {
  // A context of our own: the page scheme and automation belong to this shell alone.
  web_context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context_, kPageScheme, Signals::on_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(Signals::on_automation_started), this);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, cfg.devtools ? TRUE : FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  GdkRGBA bg{0.043, 0.043, 0.055, 1.0};
  if (!cfg.background_color.empty()) gdk_rgba_parse(&bg, cfg.background_color.c_str());
  webkit_web_view_set_background_color(view_, &bg);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), cfg.width, cfg.height);
  if (cfg.min_width > 0 || cfg.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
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

  g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::on_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(Signals::on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(Signals::on_view_close), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(Signals::on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(Signals::on_button_release), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(Signals::on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(Signals::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(Signals::on_focus_out), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(Signals::on_destroy), this);

  // Realised but not shown: the page loads while the window stays hidden.
  gtk_widget_show(overlay_);
  gtk_widget_show(GTK_WIDGET(view_));
  std::string url = std::string(kPageOrigin) + "/" + cfg.url;
  webkit_web_view_load_uri(view_, url.c_str());
  if (cfg.visible) return show();
  return {};
}

Status MainWindow::show() {
  if (!window_) return fail_msg("The main window is closed.");
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Status MainWindow::hide() {
  if (!window_) return fail_msg("The main window is closed.");
  gtk_widget_hide(window_);
  return {};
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
