#include "shell/gtk_shell.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/config.hpp"
#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "platform/platform.hpp"

namespace qv {

namespace {

// Text for the page: compact JSON in ASCII only, so that no character (U+2028, a lone
// surrogate, invalid UTF-8) can change what the receiving side reads.
std::string ascii_json(const Json& v) { return v.dump(-1, ' ', true, Json::error_handler_t::replace); }

bool is_page_uri(std::string_view uri) {
  std::string origin = kPageOrigin;
  return uri == origin || uri.starts_with(origin + "/");
}

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

std::string optional_label(const Json& args) {
  if (args.is_object() && args.contains("label") && args["label"].is_string()) return args["label"].get<std::string>();
  return "main";
}

}  // namespace

// One pending answer to the page. Kept on the main thread, looked up by id.
struct GtkShell::PendingReply {
  std::uint64_t id = 0;
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
  ~PendingReply() {
    if (reply) webkit_script_message_reply_unref(reply);
    if (js) g_object_unref(js);
  }
};

struct GtkShell::ChildView {
  GtkShell* shell = nullptr;
  ChildViewOptions options;
  GtkWidget* view = nullptr;    // the WebKitWebView
  GtkWidget* window = nullptr;  // own window, or null when laid over the main window
  bool closing = false;
  ~ChildView() {
    // Our own references: the widgets outlive a destroyed parent until we let them go.
    if (view) g_object_unref(view);
    if (window) g_object_unref(window);
  }
};

namespace {
// Replies waiting for their answer; main thread only.
std::map<std::uint64_t, std::unique_ptr<GtkShell::PendingReply>> g_replies;
std::uint64_t g_next_reply = 1;

// ---- C signal trampolines ----
gboolean on_script_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self) {
  static_cast<GtkShell*>(self)->on_script_message(value, reply);
  return TRUE;
}
void on_scheme_cb(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->on_scheme_request(request);
}
gboolean on_main_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer self) {
  return static_cast<GtkShell*>(self)->on_main_decide_policy(decision, type) ? TRUE : FALSE;
}
gboolean on_child_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer data) {
  auto* child = static_cast<GtkShell::ChildView*>(data);
  return child->shell->on_child_decide_policy(child, decision, type) ? TRUE : FALSE;
}
GtkWidget* on_create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
void on_child_close_cb(WebKitWebView*, gpointer data) {
  auto* child = static_cast<GtkShell::ChildView*>(data);
  child->shell->on_child_closed(child);
}
gboolean on_child_window_delete_cb(GtkWidget*, GdkEvent*, gpointer data) {
  auto* child = static_cast<GtkShell::ChildView*>(data);
  child->shell->on_child_closed(child);
  return TRUE;  // on_child_closed destroys the window itself
}
void on_destroy_cb(GtkWidget*, gpointer self) { static_cast<GtkShell*>(self)->on_main_destroyed(); }
void on_load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(self)->on_load_committed();
}
gboolean on_configure_cb(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  static_cast<GtkShell*>(self)->on_window_configure(e->width, e->height);
  return FALSE;
}
gboolean on_focus_in_cb(GtkWidget*, GdkEventFocus*, gpointer self) {
  static_cast<GtkShell*>(self)->on_focus(true);
  return FALSE;
}
gboolean on_focus_out_cb(GtkWidget*, GdkEventFocus*, gpointer self) {
  static_cast<GtkShell*>(self)->on_focus(false);
  return FALSE;
}
gboolean on_button_press_cb(GtkWidget*, GdkEventButton* e, gpointer self) {
  if (e->type == GDK_BUTTON_PRESS)
    static_cast<GtkShell*>(self)->on_button(true, e->button, e->x_root, e->y_root, e->time);
  return FALSE;
}
gboolean on_button_release_cb(GtkWidget*, GdkEventButton* e, gpointer self) {
  static_cast<GtkShell*>(self)->on_button(false, e->button, e->x_root, e->y_root, e->time);
  return FALSE;
}
void on_view_close_cb(WebKitWebView*, gpointer self) { static_cast<GtkShell*>(self)->exit(0); }
WebKitWebView* on_automation_create_cb(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkShell*>(self)->on_automation_create_view();
}
void on_automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "quorvane-launcher");
  if (auto v = parse_semver(kVersion))
    webkit_application_info_set_version(info, static_cast<guint64>(v->major), static_cast<guint64>(v->minor),
                                        static_cast<guint64>(v->patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_cb), shell);
}

}  // namespace

GtkShell::GtkShell(const AppContext& context, GtkShellOptions options)
    : context_(context), options_(std::move(options)), main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() {
  g_replies.clear();
  for (auto& [label, child] : children_) {
    if (child->view) g_signal_handlers_disconnect_by_data(child->view, child.get());
    if (child->window) {
      g_signal_handlers_disconnect_by_data(child->window, child.get());
      gtk_widget_destroy(child->window);
    }
  }
  children_.clear();
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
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

Status GtkShell::create_windows() {
  const WindowConfig* cfg = context_.window("main");
  if (!cfg) return {};  // no main window configured: has_main_window() answers false

  // A context of our own: the page scheme and automation belong to this shell alone.
  web_context_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context_, kPageScheme, on_scheme_cb, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started_cb), this);
  }

  content_ = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(context_.api_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  g_signal_connect(content_, "script-message-with-reply-received::quorvane", G_CALLBACK(on_script_message_cb), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "quorvane", nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_, "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                       nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, cfg->devtools ? TRUE : FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  GdkRGBA bg{0.043, 0.043, 0.055, 1.0};
  if (!cfg->background_color.empty()) gdk_rgba_parse(&bg, cfg->background_color.c_str());
  webkit_web_view_set_background_color(view_, &bg);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), cfg->title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), cfg->width, cfg->height);
  if (cfg->min_width > 0 || cfg->min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = cfg->min_width;
    hints.min_height = cfg->min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (cfg->center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window_), cfg->resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window_), cfg->decorations ? TRUE : FALSE);
  gtk_window_set_deletable(GTK_WINDOW(window_), cfg->closable ? TRUE : FALSE);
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
  std::string rule = "window { background-color: " + (cfg->background_color.empty() ? std::string("#0B0B0E")
                                                                                      : cfg->background_color) + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), overlay_);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_main_policy_cb), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create_cb), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed_cb), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close_cb), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press_cb), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release_cb), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure_cb), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in_cb), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out_cb), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy_cb), this);

  // Realised but not shown: the page loads while the window stays hidden.
  gtk_widget_show(overlay_);
  gtk_widget_show(GTK_WIDGET(view_));
  std::string url = std::string(kPageOrigin) + "/" + cfg->url;
  webkit_web_view_load_uri(view_, url.c_str());
  if (cfg->visible) return show_main_impl();
  return {};
}

int GtkShell::run(std::function<Status()> setup) {
  auto* fn = new std::function<void()>([this, setup = std::move(setup)] {
    if (auto r = setup(); !r) {
      std::fprintf(stderr, "%s\n", fatal_setup_text(r.error()).c_str());
      exit(kFatalExitCode);
    }
  });
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, fn, free_posted);
  gtk_main();
  loop_ended_ = true;
  return exit_code_;
}

// ---- threads ----

void GtkShell::post_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

template <class T>
T GtkShell::on_main(std::function<T()> fn, T when_closed) {
  if (on_main_thread()) return fn();
  if (loop_ended_) return when_closed;
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post_main([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  // The loop may end before it gets to the work; don't wait forever then.
  while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    if (loop_ended_) return when_closed;
  }
  return future.get();
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  post_main([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

// ---- main window ----

bool GtkShell::has_main_window() {
  return on_main<bool>([this] { return window_ != nullptr; }, false);
}

Status GtkShell::show_main_impl() {
  if (!window_) return fail_msg("The main window is closed.");
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Status GtkShell::show_main_window() {
  return on_main<Status>([this] { return show_main_impl(); }, fail_msg("The main window is closed."));
}

Status GtkShell::hide_main_window() {
  return on_main<Status>(
      [this]() -> Status {
        if (!window_) return fail_msg("The main window is closed.");
        gtk_widget_hide(window_);
        return {};
      },
      fail_msg("The main window is closed."));
}

void GtkShell::on_main_destroyed() {
  window_ = nullptr;
  view_ = nullptr;
  overlay_ = nullptr;
  std::vector<ChildView*> open;
  for (auto& [label, child] : children_) open.push_back(child.get());
  for (ChildView* c : open) close_child(c);
  g_replies.clear();
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkShell::on_load_committed() {
  // A new document: the listeners and pending answers of the old one are gone.
  listeners_.clear();
  g_replies.clear();
}

void GtkShell::on_window_configure(int width, int height) {
  if (width == last_width_ && height == last_height_) return;
  last_width_ = width;
  last_height_ = height;
  int scale = window_ ? gtk_widget_get_scale_factor(window_) : 1;
  emit("shell://resize", Json{{"width", width * scale}, {"height", height * scale}});
}

void GtkShell::on_focus(bool focused) { emit("shell://focus", focused); }

void GtkShell::on_button(bool pressed, unsigned button, double x_root, double y_root, unsigned time) {
  if (button != 1) return;
  press_ = {pressed, button, x_root, y_root, time};
}

WebKitWebView* GtkShell::on_automation_create_view() { return view_; }

// ---- events ----

void GtkShell::emit(const std::string& event, const Json& payload) {
  std::string text = ascii_json(payload);
  std::weak_ptr<int> alive = alive_;
  post_main([this, alive, event, text = std::move(text)] {
    if (!alive.expired()) deliver(event, text);
  });
}

void GtkShell::deliver(const std::string& event, const std::string& payload_json) {
  if (!view_) return;
  auto it = listeners_.find(event);
  if (it == listeners_.end() || it->second.empty()) return;
  // The name and the payload travel as values of the call, never as script text.
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "e", g_variant_new_string(event.c_str()));
  g_variant_dict_insert_value(&dict, "p", g_variant_new_string(payload_json.c_str()));
  webkit_web_view_call_async_javascript_function(view_, "window.__quorvaneShellDeliver(e, p);", -1,
                                                 g_variant_dict_end(&dict), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

// ---- bridge ----

void GtkShell::on_script_message(void* js_value, void* raw_reply) {
  auto* value = static_cast<JSCValue*>(js_value);
  auto pending = std::make_unique<PendingReply>();
  pending->id = g_next_reply++;
  pending->reply = webkit_script_message_reply_ref(static_cast<WebKitScriptMessageReply*>(raw_reply));
  pending->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  std::uint64_t id = pending->id;
  g_replies[id] = std::move(pending);

  auto respond = [id](std::expected<Json, std::string> result) {
    auto it = g_replies.find(id);
    if (it == g_replies.end()) return;  // answered already, or its document is gone
    std::unique_ptr<PendingReply> p = std::move(it->second);
    g_replies.erase(it);
    Json envelope = result ? Json{{"ok", std::move(*result)}} : Json{{"err", result.error()}};
    std::string text = ascii_json(envelope);
    JSCValue* answer = jsc_value_new_string(p->js, text.c_str());
    webkit_script_message_reply_return_value(p->reply, answer);
    g_object_unref(answer);
  };

  // Only the main view showing the embedded page may call anything.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!uri || !is_page_uri(uri)) {
    respond(std::unexpected(std::string("Calls are accepted only from the launcher's own page.")));
    return;
  }
  std::string text;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  auto request = parse_strict(text);
  if (!request || !request->is_object() || !request->contains("cmd") || !(*request)["cmd"].is_string()) {
    respond(std::unexpected(std::string("A call is one JSON object with \"cmd\" and \"args\".")));
    return;
  }
  std::string cmd = (*request)["cmd"].get<std::string>();
  Json args = request->contains("args") ? (*request)["args"] : Json::object();

  switch (check_access(context_.allow_list, context_.deny_list, cmd, "main", CallOrigin::Local)) {
    case Access::Denied:
      respond(std::unexpected(not_allowed_text(cmd)));
      return;
    case Access::Allowed: {
      auto r = builtin(cmd, args);
      if (r) respond(std::move(*r));
      else respond(std::unexpected(r.error().display()));
      return;
    }
    case Access::Dispatcher:
      break;
  }
  if (!app_) {
    respond(std::unexpected(command_not_found_text(cmd)));
    return;
  }
  Call call;
  call.cmd = cmd;
  call.args = std::move(args);
  // Answers of tasks come from other threads; the reply is only touched on the main thread.
  call.reply = [this, respond](std::expected<Json, std::string> result) {
    if (on_main_thread()) {
      respond(std::move(result));
    } else {
      post_main([respond, result = std::move(result)]() mutable { respond(std::move(result)); });
    }
  };
  if (!invoke_handler(*app_, std::move(call))) respond(std::unexpected(command_not_found_text(cmd)));
}

Result<Json> GtkShell::builtin(const std::string& key, const Json& args) {
  auto bar = key.find('|');
  std::string group = key.substr(7, bar - 7);
  std::string cmd = key.substr(bar + 1);
  if (group == "window") return window_command(cmd, args);
  if (group == "event") return event_command(cmd, args);
  if (group == "app") {
    if (cmd == "name") return Json(context_.config.product_name);
    if (cmd == "version") return Json(context_.config.version);
    if (cmd == "identifier") return Json(context_.config.identifier);
    if (cmd == "shell_version") {
      return Json(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                  "." + std::to_string(webkit_get_micro_version()));
    }
    if (cmd == "bundle_type") return Json(nullptr);
    if (cmd == "supports_multiple_windows") return Json(false);
    if (cmd == "register_listener" || cmd == "remove_listener") return Json(nullptr);
  }
  if (group == "webview") {
    if (cmd == "get_all_webviews") return Json::array({Json{{"label", "main"}, {"windowLabel", "main"}}});
    if (cmd == "internal_toggle_devtools") return Json(nullptr);  // developer tools are off
    if (cmd == "webview_size" || cmd == "webview_position") return window_command(
        cmd == "webview_size" ? "inner_size" : "inner_position", args);
  }
  if (group == "path") {
    namespace fs = std::filesystem;
    auto text = [&](const char* k) -> std::string {
      if (!args.is_object() || !args.contains(k) || !args[k].is_string())
        throw ArgFailure{invalid_args_text(k, cmd, std::string("command ") + cmd + " missing required key " + k)};
      return args[k].get<std::string>();
    };
    try {
      if (cmd == "basename") return Json(fs::path(text("path")).filename().string());
      if (cmd == "dirname") return Json(fs::path(text("path")).parent_path().string());
      if (cmd == "extname") {
        auto ext = fs::path(text("path")).extension().string();
        return Json(ext.empty() ? ext : ext.substr(1));
      }
      if (cmd == "is_absolute") return Json(fs::path(text("path")).is_absolute());
      if (cmd == "normalize") return Json(fs::path(text("path")).lexically_normal().string());
      if (cmd == "join") {
        fs::path p;
        if (args.is_object() && args.contains("paths") && args["paths"].is_array())
          for (const auto& part : args["paths"])
            if (part.is_string()) p /= part.get<std::string>();
        return Json(p.lexically_normal().string());
      }
    } catch (const ArgFailure& f) {
      return fail_msg(f.text);
    }
  }
  return fail_msg("Command " + key + " is not supported by this shell");
}

Result<Json> GtkShell::event_command(const std::string& cmd, const Json& args) {
  const Json* event = args.is_object() && args.contains("event") ? &args["event"] : nullptr;
  if (!event || !event->is_string())
    return fail_msg(invalid_args_text("event", cmd, "command " + cmd + " missing required key event"));
  std::string name = event->get<std::string>();
  if (!valid_event_name(name))
    return fail_msg(invalid_args_text(
        "event", cmd, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  if (cmd == "listen") {
    if (!args.contains("handler") || !args["handler"].is_number_unsigned())
      return fail_msg(invalid_args_text("handler", cmd, "command listen missing required key handler"));
    auto id = args["handler"].get<std::uint64_t>();
    listeners_[name].insert(id);
    return Json(id);
  }
  if (cmd == "unlisten") {
    if (!args.contains("eventId") || !args["eventId"].is_number_unsigned())
      return fail_msg(invalid_args_text("eventId", cmd, "command unlisten missing required key eventId"));
    auto it = listeners_.find(name);
    if (it != listeners_.end()) {
      it->second.erase(args["eventId"].get<std::uint64_t>());
      if (it->second.empty()) listeners_.erase(it);
    }
    return Json(nullptr);
  }
  if (cmd == "emit" || cmd == "emit_to") {
    // The page's own events go back to its own listeners.
    Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
    emit(name, payload);
    return Json(nullptr);
  }
  return fail_msg("Command plugin:event|" + cmd + " is not supported by this shell");
}

Result<Json> GtkShell::window_command(const std::string& cmd, const Json& args) {
  if (optional_label(args) != "main" || !window_) return fail_msg("window not found");
  GtkWindow* w = GTK_WINDOW(window_);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  int scale = gtk_widget_get_scale_factor(window_);
  auto state = [&] { return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0); };

  if (cmd == "minimize") {
    gtk_window_iconify(w);
    return Json(nullptr);
  }
  if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
    if (cmd == "internal_toggle_maximize" && !gtk_window_get_resizable(w)) return Json(nullptr);
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
    return Json(nullptr);
  }
  if (cmd == "close") {
    gtk_window_close(w);
    return Json(nullptr);
  }
  if (cmd == "start_dragging") {
    if (!press_.down) return fail_msg("The window can be dragged only while the left mouse button is pressed.");
    gtk_window_begin_move_drag(w, static_cast<gint>(press_.button), static_cast<gint>(press_.x_root),
                               static_cast<gint>(press_.y_root), press_.time);
    press_.down = false;  // the window manager has the pointer now
    return Json(nullptr);
  }
  if (cmd == "is_maximized") return Json(static_cast<bool>(gtk_window_is_maximized(w)));
  if (cmd == "is_minimized") return Json((state() & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (cmd == "is_fullscreen") return Json((state() & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (cmd == "is_focused") return Json(static_cast<bool>(gtk_window_is_active(w)));
  if (cmd == "is_visible") return Json(static_cast<bool>(gtk_widget_get_visible(window_)));
  if (cmd == "is_decorated") return Json(static_cast<bool>(gtk_window_get_decorated(w)));
  if (cmd == "is_resizable" || cmd == "is_maximizable") return Json(static_cast<bool>(gtk_window_get_resizable(w)));
  if (cmd == "is_minimizable" || cmd == "is_enabled") return Json(true);
  if (cmd == "is_closable") return Json(static_cast<bool>(gtk_window_get_deletable(w)));
  if (cmd == "is_always_on_top") return Json((state() & GDK_WINDOW_STATE_ABOVE) != 0);
  if (cmd == "title") return Json(std::string(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""));
  if (cmd == "scale_factor") return Json(static_cast<double>(scale));
  if (cmd == "get_all_windows") return Json::array({"main"});
  if (cmd == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return Json(dark ? "dark" : "light");
  }
  if (cmd == "inner_size" || cmd == "outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return Json{{"width", width * scale}, {"height", height * scale}};
  }
  if (cmd == "inner_position" || cmd == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    return Json{{"x", x * scale}, {"y", y * scale}};
  }
  auto monitor_json = [&](GdkMonitor* m) -> Json {
    if (!m) return Json(nullptr);
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    int s = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    return Json{{"name", model ? Json(model) : Json(nullptr)},
                {"size", {{"width", r.width * s}, {"height", r.height * s}}},
                {"position", {{"x", r.x * s}, {"y", r.y * s}}},
                {"scaleFactor", static_cast<double>(s)}};
  };
  GdkDisplay* display = gtk_widget_get_display(window_);
  if (cmd == "current_monitor") return monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr);
  if (cmd == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
  if (cmd == "available_monitors") {
    Json list = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return list;
  }
  if (cmd == "monitor_from_point") {
    double x = args.value("x", 0.0), y = args.value("y", 0.0);
    return monitor_json(gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y)));
  }
  if (cmd == "cursor_position") {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return Json{{"x", x * scale}, {"y", y * scale}};
  }
  return fail_msg("Command plugin:window|" + cmd + " is not supported on this platform");
}

// ---- asset protocol ----

void GtkShell::on_scheme_request(void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  // The page files are served to the main view only.
  if (!view_ || webkit_uri_scheme_request_get_web_view(request) != view_) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Not allowed");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  std::string path;
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  if (uri) {
    const char* host = g_uri_get_host(uri);
    if (host && std::string_view(host) == "localhost") path = g_uri_get_path(uri);
    g_uri_unref(uri);
  }
  AssetResponse r = answer_asset_request(*context_.assets, path, context_.config.csp);

  auto* body = new std::string(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  // With headers of its own, a response takes its type from them: it must be there too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  if (r.policy) soup_message_headers_append(headers, "Content-Security-Policy", r.policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

bool GtkShell::on_main_decide_policy(void* raw, int type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return false;  // responses: the default handling
  auto* decision = WEBKIT_POLICY_DECISION(raw);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(target)) {
    webkit_policy_decision_use(decision);
    return true;
  }
  // The main view never leaves the embedded page. A link the player clicked goes to the
  // system browser, like the page's own open_url.
  webkit_policy_decision_ignore(decision);
  if (target.starts_with("https://") && target.size() > 8 && webkit_navigation_action_is_user_gesture(action) &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    (void)open_with_default(target);
  }
  return true;
}

// ---- openers ----

Status GtkShell::open_url(const std::string& url) { return open_with_default(url); }
Status GtkShell::open_path(const std::string& path) { return open_with_default(path); }

// ---- child views ----

Status GtkShell::open_child_view(ChildViewOptions options) {
  return on_main<Status>(
      [this, options = std::move(options)]() mutable -> Status {
        if (children_.contains(options.label)) return fail_msg("A view labelled " + options.label + " is already open.");
        if (!options.own_window && !overlay_) return fail_msg("The main window is closed.");
        auto child = std::make_unique<ChildView>();
        child->shell = this;
        child->options = std::move(options);
        ChildView* c = child.get();
        const Bounds& b = c->options.bounds;
        int width = std::max(1, static_cast<int>(std::lround(b.width)));
        int height = std::max(1, static_cast<int>(std::lround(b.height)));

        // Its own ephemeral context: no page files, no bridge, no script of ours, no data kept.
        WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
        c->view = GTK_WIDGET(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr)));
        g_object_unref(ctx);
        g_signal_connect(c->view, "decide-policy", G_CALLBACK(on_child_policy_cb), c);
        g_signal_connect(c->view, "create", G_CALLBACK(on_create_cb), c);
        g_signal_connect(c->view, "close", G_CALLBACK(on_child_close_cb), c);

        if (c->options.own_window) {
          c->window = GTK_WIDGET(g_object_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
          gtk_window_set_title(GTK_WINDOW(c->window), context_.config.product_name.c_str());
          gtk_window_set_default_size(GTK_WINDOW(c->window), width, height);
          gtk_window_set_position(GTK_WINDOW(c->window), GTK_WIN_POS_CENTER);
          gtk_container_add(GTK_CONTAINER(c->window), c->view);
          g_signal_connect(c->window, "delete-event", G_CALLBACK(on_child_window_delete_cb), c);
          gtk_widget_show_all(c->window);
        } else {
          gtk_widget_set_halign(c->view, GTK_ALIGN_START);
          gtk_widget_set_valign(c->view, GTK_ALIGN_START);
          gtk_widget_set_margin_start(c->view, std::max(0, static_cast<int>(std::lround(b.x))));
          gtk_widget_set_margin_top(c->view, std::max(0, static_cast<int>(std::lround(b.y))));
          gtk_widget_set_size_request(c->view, width, height);
          gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), c->view);
          gtk_widget_show(c->view);
        }
        std::string url = c->options.url;
        children_[c->options.label] = std::move(child);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(c->view), url.c_str());
        return {};
      },
      fail_msg("The main window is closed."));
}

bool GtkShell::set_child_view_bounds(const std::string& label, const Bounds& b) {
  return on_main<bool>(
      [this, label, b] {
        auto it = children_.find(label);
        if (it == children_.end()) return false;
        ChildView* c = it->second.get();
        int width = std::max(1, static_cast<int>(std::lround(b.width)));
        int height = std::max(1, static_cast<int>(std::lround(b.height)));
        if (c->window) {
          gtk_window_resize(GTK_WINDOW(c->window), width, height);
        } else {
          gtk_widget_set_margin_start(c->view, std::max(0, static_cast<int>(std::lround(b.x))));
          gtk_widget_set_margin_top(c->view, std::max(0, static_cast<int>(std::lround(b.y))));
          gtk_widget_set_size_request(c->view, width, height);
        }
        return true;
      },
      false);
}

void GtkShell::close_child_view(const std::string& label) {
  on_main<bool>(
      [this, label] {
        auto it = children_.find(label);
        if (it != children_.end()) close_child(it->second.get());
        return true;
      },
      false);
}

void GtkShell::on_child_closed(ChildView* view) { close_child(view); }

void GtkShell::close_child(ChildView* c) {
  if (c->closing) return;
  c->closing = true;
  auto it = children_.find(c->options.label);
  std::unique_ptr<ChildView> owned;
  if (it != children_.end() && it->second.get() == c) {
    owned = std::move(it->second);
    children_.erase(it);
  }
  g_signal_handlers_disconnect_by_data(c->view, c);
  if (c->window) g_signal_handlers_disconnect_by_data(c->window, c);
  gtk_widget_hide(c->window ? c->window : c->view);
  // The widgets go once the current signal (a navigation decision, a close) has returned:
  // the view's own handlers may be what asked for the close.
  if (owned) {
    std::shared_ptr<ChildView> later(std::move(owned));
    post_main([later] { gtk_widget_destroy(later->window ? later->window : later->view); });
  }
  if (c->options.on_closed) c->options.on_closed();
}

bool GtkShell::on_child_decide_policy(ChildView* c, void* raw, int type) {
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
    if (allowed && children_.contains(c->options.label)) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(c->view), uri);
    return true;
  }
  if (allowed) webkit_policy_decision_use(decision);
  else webkit_policy_decision_ignore(decision);
  return true;
}

}  // namespace qv
