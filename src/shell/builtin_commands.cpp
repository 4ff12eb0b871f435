#include "shell/builtin_commands.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <span>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/dispatcher.hpp"
#include "shell/bridge.hpp"
#include "shell/main_window.hpp"

namespace qv {

namespace {

// What a command's handler sees.
struct BuiltinCall {
  const AppContext& context;
  MainWindow& window;
  Bridge& bridge;
  // The command's name within its family ("minimize"), as failure texts name it.
  std::string_view cmd;
  const Json& args;
  // Commands of the event family: the checked event name.
  std::string event;
};

using Handler = Result<Json> (*)(BuiltinCall& call);

struct BuiltinCommand {
  std::string_view name;
  Handler handler;
};

// A family of commands under one key prefix.
struct Family {
  std::string_view prefix;
  std::span<const BuiltinCommand> commands;
  // Checked before any command of the family, known or not; null when there is nothing to check.
  Status (*prepare)(BuiltinCall& call);
  // Ends the failure text of a name that the family does not have.
  std::string_view unsupported;
};

constexpr std::string_view kAppPrefix = "plugin:app|";
constexpr std::string_view kWindowPrefix = "plugin:window|";
constexpr std::string_view kEventPrefix = "plugin:event|";
constexpr std::string_view kWebviewPrefix = "plugin:webview|";
constexpr std::string_view kPathPrefix = "plugin:path|";

constexpr std::string_view kNotByThisShell = " is not supported by this shell";
constexpr std::string_view kNotOnThisPlatform = " is not supported on this platform";

std::string unsupported_text(std::string_view key, std::string_view ending) {
  return "Command " + std::string(key) + std::string(ending);
}

Result<Json> nothing(BuiltinCall&) { return Json(nullptr); }
Result<Json> yes(BuiltinCall&) { return Json(true); }
Result<Json> no(BuiltinCall&) { return Json(false); }

// ---- plugin:app ----

Result<Json> shell_version(BuiltinCall&) {
  return Json(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
              std::to_string(webkit_get_micro_version()));
}

const BuiltinCommand kAppCommands[] = {
    {"name", [](BuiltinCall& c) -> Result<Json> { return Json(c.context.config.product_name); }},
    {"version", [](BuiltinCall& c) -> Result<Json> { return Json(c.context.config.version); }},
    {"identifier", [](BuiltinCall& c) -> Result<Json> { return Json(c.context.config.identifier); }},
    {"shell_version", shell_version},
    {"bundle_type", nothing},
    {"supports_multiple_windows", no},
    {"register_listener", nothing},
    {"remove_listener", nothing},
};

// ---- plugin:window ----

std::string optional_label(const Json& args) {
  if (args.is_object() && args.contains("label") && args["label"].is_string()) return args["label"].get<std::string>();
  return "main";
}

// Only the main window is known, and only while it is open.
Status prepare_window(BuiltinCall& c) {
  if (optional_label(c.args) != "main" || !c.window.widget()) return fail_msg("window not found");
  return {};
}

GtkWindow* gtk_of(BuiltinCall& c) { return c.window.gtk_window(); }
int scale_of(BuiltinCall& c) { return gtk_widget_get_scale_factor(c.window.widget()); }
GdkDisplay* display_of(BuiltinCall& c) { return gtk_widget_get_display(c.window.widget()); }
bool in_state(BuiltinCall& c, GdkWindowState flag) {
  GdkWindow* gdk = gtk_widget_get_window(c.window.widget());
  return ((gdk ? gdk_window_get_state(gdk) : GdkWindowState(0)) & flag) != 0;
}

Json monitor_json(GdkMonitor* m) {
  if (!m) return Json(nullptr);
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  int s = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return Json{{"name", model ? Json(model) : Json(nullptr)},
              {"size", {{"width", r.width * s}, {"height", r.height * s}}},
              {"position", {{"x", r.x * s}, {"y", r.y * s}}},
              {"scaleFactor", static_cast<double>(s)}};
}

// The window's visible rectangle: a shadow's margin around it is no part of the window.
Result<Json> window_size(BuiltinCall& c) {
  int width = 0, height = 0, scale = scale_of(c), margin = c.window.margin();
  gtk_window_get_size(gtk_of(c), &width, &height);
  return Json{{"width", (width - 2 * margin) * scale}, {"height", (height - 2 * margin) * scale}};
}

Result<Json> window_position(BuiltinCall& c) {
  int x = 0, y = 0, scale = scale_of(c), margin = c.window.margin();
  gtk_window_get_position(gtk_of(c), &x, &y);
  return Json{{"x", (x + margin) * scale}, {"y", (y + margin) * scale}};
}

Result<Json> theme(BuiltinCall&) {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return Json(dark ? "dark" : "light");
}

Result<Json> current_monitor(BuiltinCall& c) {
  GdkWindow* gdk = gtk_widget_get_window(c.window.widget());
  return monitor_json(gdk ? gdk_display_get_monitor_at_window(display_of(c), gdk) : nullptr);
}

Result<Json> available_monitors(BuiltinCall& c) {
  GdkDisplay* display = display_of(c);
  Json list = Json::array();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  return list;
}

Result<Json> monitor_from_point(BuiltinCall& c) {
  double x = c.args.value("x", 0.0), y = c.args.value("y", 0.0);
  return monitor_json(gdk_display_get_monitor_at_point(display_of(c), static_cast<int>(x), static_cast<int>(y)));
}

Result<Json> cursor_position(BuiltinCall& c) {
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display_of(c)));
  int x = 0, y = 0, scale = scale_of(c);
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return Json{{"x", x * scale}, {"y", y * scale}};
}

Result<Json> start_dragging(BuiltinCall& c) {
  if (auto r = c.window.start_dragging(); !r) return std::unexpected(r.error());
  return Json(nullptr);
}

const BuiltinCommand kWindowCommands[] = {
    {"minimize",
     [](BuiltinCall& c) -> Result<Json> {
       c.window.minimize();
       return Json(nullptr);
     }},
    {"toggle_maximize",
     [](BuiltinCall& c) -> Result<Json> {
       c.window.toggle_maximize(false);
       return Json(nullptr);
     }},
    // Unlike toggle_maximize, it leaves a window of fixed size as it is.
    {"internal_toggle_maximize",
     [](BuiltinCall& c) -> Result<Json> {
       c.window.toggle_maximize(true);
       return Json(nullptr);
     }},
    {"close",
     [](BuiltinCall& c) -> Result<Json> {
       c.window.close();
       return Json(nullptr);
     }},
    {"start_dragging", start_dragging},
    {"is_maximized", [](BuiltinCall& c) -> Result<Json> { return Json(gtk_window_is_maximized(gtk_of(c)) != FALSE); }},
    {"is_minimized", [](BuiltinCall& c) -> Result<Json> { return Json(in_state(c, GDK_WINDOW_STATE_ICONIFIED)); }},
    {"is_fullscreen", [](BuiltinCall& c) -> Result<Json> { return Json(in_state(c, GDK_WINDOW_STATE_FULLSCREEN)); }},
    {"is_focused", [](BuiltinCall& c) -> Result<Json> { return Json(gtk_window_is_active(gtk_of(c)) != FALSE); }},
    {"is_visible",
     [](BuiltinCall& c) -> Result<Json> { return Json(gtk_widget_get_visible(c.window.widget()) != FALSE); }},
    {"is_decorated", [](BuiltinCall& c) -> Result<Json> { return Json(gtk_window_get_decorated(gtk_of(c)) != FALSE); }},
    {"is_resizable", [](BuiltinCall& c) -> Result<Json> { return Json(gtk_window_get_resizable(gtk_of(c)) != FALSE); }},
    {"is_maximizable",
     [](BuiltinCall& c) -> Result<Json> { return Json(gtk_window_get_resizable(gtk_of(c)) != FALSE); }},
    {"is_minimizable", yes},
    {"is_enabled", yes},
    {"is_closable", [](BuiltinCall& c) -> Result<Json> { return Json(gtk_window_get_deletable(gtk_of(c)) != FALSE); }},
    {"is_always_on_top", [](BuiltinCall& c) -> Result<Json> { return Json(in_state(c, GDK_WINDOW_STATE_ABOVE)); }},
    {"title",
     [](BuiltinCall& c) -> Result<Json> {
       const char* title = gtk_window_get_title(gtk_of(c));
       return Json(std::string(title ? title : ""));
     }},
    {"scale_factor", [](BuiltinCall& c) -> Result<Json> { return Json(static_cast<double>(scale_of(c))); }},
    {"get_all_windows", [](BuiltinCall&) -> Result<Json> { return Json::array({"main"}); }},
    {"theme", theme},
    {"inner_size", window_size},
    {"outer_size", window_size},
    {"inner_position", window_position},
    {"outer_position", window_position},
    {"current_monitor", current_monitor},
    {"primary_monitor",
     [](BuiltinCall& c) -> Result<Json> { return monitor_json(gdk_display_get_primary_monitor(display_of(c))); }},
    {"available_monitors", available_monitors},
    {"monitor_from_point", monitor_from_point},
    {"cursor_position", cursor_position},
};

// ---- plugin:event ----

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

// Every event command names its event first.
Status prepare_event(BuiltinCall& c) {
  const std::string cmd(c.cmd);
  const Json* event = c.args.is_object() && c.args.contains("event") ? &c.args["event"] : nullptr;
  if (!event || !event->is_string())
    return fail_msg(invalid_args_text("event", cmd, "command " + cmd + " missing required key event"));
  c.event = event->get<std::string>();
  if (!valid_event_name(c.event))
    return fail_msg(invalid_args_text("event", cmd,
                                      "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  return {};
}

Result<Json> listen(BuiltinCall& c) {
  if (!c.args.contains("handler") || !c.args["handler"].is_number_unsigned())
    return fail_msg(invalid_args_text("handler", c.cmd, "command listen missing required key handler"));
  auto id = c.args["handler"].get<std::uint64_t>();
  c.bridge.listen(c.event, id);
  return Json(id);
}

Result<Json> unlisten(BuiltinCall& c) {
  if (!c.args.contains("eventId") || !c.args["eventId"].is_number_unsigned())
    return fail_msg(invalid_args_text("eventId", c.cmd, "command unlisten missing required key eventId"));
  c.bridge.unlisten(c.event, c.args["eventId"].get<std::uint64_t>());
  return Json(nullptr);
}

// The page's own events go back to its own listeners.
Result<Json> emit(BuiltinCall& c) {
  Json payload = c.args.contains("payload") ? c.args["payload"] : Json(nullptr);
  c.bridge.emit(c.event, payload);
  return Json(nullptr);
}

const BuiltinCommand kEventCommands[] = {
    {"listen", listen},
    {"unlisten", unlisten},
    {"emit", emit},
    {"emit_to", emit},
};

// ---- plugin:webview ----

Result<Json> run_window_command(BuiltinCall& c, std::string_view cmd);

const BuiltinCommand kWebviewCommands[] = {
    {"get_all_webviews",
     [](BuiltinCall&) -> Result<Json> {
       return Json::array({Json{{"label", "main"}, {"windowLabel", "main"}}});
     }},
    {"internal_toggle_devtools", nothing},  // developer tools are off
    // The view fills its window.
    {"webview_size", [](BuiltinCall& c) { return run_window_command(c, "inner_size"); }},
    {"webview_position", [](BuiltinCall& c) { return run_window_command(c, "inner_position"); }},
};

// ---- plugin:path ----

namespace fs = std::filesystem;

// A required text argument; its absence is the call's answer.
std::string text_arg(BuiltinCall& c, const char* key) {
  if (!c.args.is_object() || !c.args.contains(key) || !c.args[key].is_string()) {
    const std::string cmd(c.cmd);
    throw ArgFailure{invalid_args_text(key, cmd, "command " + cmd + " missing required key " + key)};
  }
  return c.args[key].get<std::string>();
}
fs::path path_arg(BuiltinCall& c) { return fs::path(text_arg(c, "path")); }

Result<Json> extname(BuiltinCall& c) {
  std::string ext = path_arg(c).extension().string();
  if (ext.starts_with('.')) ext.erase(ext.begin());  // the extension is named without its dot
  return Json(ext);
}

Result<Json> join(BuiltinCall& c) {
  fs::path p;
  if (c.args.is_object() && c.args.contains("paths") && c.args["paths"].is_array())
    for (const auto& part : c.args["paths"])
      if (part.is_string()) p /= part.get<std::string>();
  return Json(p.lexically_normal().string());
}

const BuiltinCommand kPathCommands[] = {
    {"basename", [](BuiltinCall& c) -> Result<Json> { return Json(path_arg(c).filename().string()); }},
    {"dirname", [](BuiltinCall& c) -> Result<Json> { return Json(path_arg(c).parent_path().string()); }},
    {"extname", extname},
    {"is_absolute", [](BuiltinCall& c) -> Result<Json> { return Json(path_arg(c).is_absolute()); }},
    {"normalize", [](BuiltinCall& c) -> Result<Json> { return Json(path_arg(c).lexically_normal().string()); }},
    {"join", join},
};

// ---- the families ----

const Family kWindowFamily{kWindowPrefix, kWindowCommands, prepare_window, kNotOnThisPlatform};

const Family kFamilies[] = {
    {kAppPrefix, kAppCommands, nullptr, kNotByThisShell},
    kWindowFamily,
    {kEventPrefix, kEventCommands, prepare_event, kNotByThisShell},
    {kWebviewPrefix, kWebviewCommands, nullptr, kNotByThisShell},
    {kPathPrefix, kPathCommands, nullptr, kNotByThisShell},
};

Result<Json> run_in_family(const Family& family, BuiltinCall& call) {
  if (family.prepare) {
    if (auto ready = family.prepare(call); !ready) return std::unexpected(ready.error());
  }
  auto row = std::ranges::find(family.commands, call.cmd, &BuiltinCommand::name);
  if (row == family.commands.end())
    return fail_msg(unsupported_text(std::string(family.prefix) + std::string(call.cmd), family.unsupported));
  try {
    return row->handler(call);
  } catch (const ArgFailure& f) {
    return fail_msg(f.text);
  }
}

Result<Json> run_window_command(BuiltinCall& c, std::string_view cmd) {
  BuiltinCall call{c.context, c.window, c.bridge, cmd, c.args, {}};
  return run_in_family(kWindowFamily, call);
}

}  // namespace

Result<Json> BuiltinCommands::run(std::string_view key, const Json& args) {
  for (const Family& family : kFamilies) {
    if (!key.starts_with(family.prefix)) continue;
    BuiltinCall call{context_, window_, bridge_, key.substr(family.prefix.size()), args, {}};
    return run_in_family(family, call);
  }
  return fail_msg(unsupported_text(key, kNotByThisShell));
}

}  // namespace qv
