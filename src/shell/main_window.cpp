#include "shell/main_window.hpp"

#include <glob.h>

#include <algorithm>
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

MainWindow::MainWindow(const AppContext& context, bool automation, Hooks hooks, bool bench)
    : context_(context), automation_(automation), bench_(bench), hooks_(std::move(hooks)) {}

MainWindow::~MainWindow() {
  if (window_) {
    edges_.detach();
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

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), cfg.title.c_str());
  const int margin = edges_.choose_visual(window_, cfg.resizable && cfg.shadow && !cfg.decorations);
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
  edges_.attach(window_, overlay_, content, background_, cfg.min_width, cfg.min_height, cfg.resizable);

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
