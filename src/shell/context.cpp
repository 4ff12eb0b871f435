#include "shell/context.hpp"

#include <nlohmann/json.hpp>

#include "shell/context_data.hpp"

namespace qv {

namespace {

using nlohmann::json;

template <class T>
T get_or(const json& obj, const char* key, T def) {
  if (!obj.contains(key) || obj[key].is_null()) return def;
  try {
    return obj[key].get<T>();
  } catch (const json::exception&) {
    throw ContextError(std::string("configuration: \"") + key + "\" has the wrong type");
  }
}

}  // namespace

AppConfig parse_app_config(std::string_view text) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {
    throw ContextError(std::string("configuration: ") + e.what());
  }
  if (!j.is_object()) throw ContextError("configuration: expected an object");
  AppConfig c;
  c.product_name = get_or<std::string>(j, "productName", "");
  c.version = get_or<std::string>(j, "version", "");
  c.identifier = get_or<std::string>(j, "identifier", "");
  if (c.product_name.empty() || c.identifier.empty())
    throw ContextError("configuration: no product name or identifier");

  for (const auto& w : j.value("windows", json::array())) {
    WindowConfig wc;
    wc.label = get_or<std::string>(w, "label", "main");
    wc.create = get_or<bool>(w, "create", true);
    wc.url = get_or<std::string>(w, "url", "index.html");
    wc.title = get_or<std::string>(w, "title", c.product_name);
    wc.width = get_or<int>(w, "width", 800);
    wc.height = get_or<int>(w, "height", 600);
    wc.min_width = get_or<int>(w, "minWidth", 0);
    wc.min_height = get_or<int>(w, "minHeight", 0);
    wc.center = get_or<bool>(w, "center", false);
    wc.resizable = get_or<bool>(w, "resizable", true);
    wc.maximizable = get_or<bool>(w, "maximizable", true);
    wc.minimizable = get_or<bool>(w, "minimizable", true);
    wc.closable = get_or<bool>(w, "closable", true);
    wc.visible = get_or<bool>(w, "visible", true);
    wc.decorations = get_or<bool>(w, "decorations", true);
    wc.shadow = get_or<bool>(w, "shadow", true);
    wc.background_color = get_or<std::string>(w, "backgroundColor", "");
    wc.zoom_hotkeys = get_or<bool>(w, "zoomHotkeysEnabled", false);
    wc.devtools = get_or<bool>(w, "devtools", false);
    c.windows.push_back(std::move(wc));
  }

  const json& sec = j.value("security", json::object());
  c.csp = get_or<std::string>(sec, "csp", "");

  const json& up = j.value("updater", json::object());
  c.updater.endpoints = get_or<std::vector<std::string>>(up, "endpoints", {});
  c.updater.pubkey = get_or<std::string>(up, "pubkey", "");
  c.updater.install_mode = get_or<std::string>(up, "installMode", "passive");

  const json& pkg = j.value("package", json::object());
  c.package.name = c.product_name;
  c.package.author = get_or<std::string>(pkg, "author", "");
  c.package.description = get_or<std::string>(pkg, "description", c.product_name);
  c.package.package_name = get_or<std::string>(pkg, "name", "");
  return c;
}

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : config.windows)
    if (w.label == label) return &w;
  return nullptr;
}

AppContext build_context(const AssetTable& assets) {
  AppContext ctx;
  ctx.config = parse_app_config(generated::kConfigJson);
  auto version = parse_semver(ctx.config.version);
  if (!version) throw ContextError("the version \"" + ctx.config.version + "\" is not a semantic version");
  ctx.config.package.version = *version;
  ctx.assets = &assets;
  ctx.window_icon = generated::kWindowIcon;
  ctx.allow_list = generated::kAllowList;
  ctx.deny_list = generated::kDenyList;
  ctx.api_script = std::string(generated::kApiScript);
  return ctx;
}

}  // namespace qv
