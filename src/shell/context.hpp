#pragma once
// The application context: the built-in configuration (app/launcher.conf.json, compiled in),
// the embedded page files, the window icon, the package information, the allow-list and
// the shell's API script. Built once on a thread of its own before the event loop starts,
// read-only afterwards.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/semver.hpp"
#include "shell/assets.hpp"
#include "shell/capabilities.hpp"

namespace qv {

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // a page file, "index.html"
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool center = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true;
  bool decorations = true;
  // A window without the system's decorations draws a shadow of its own where it can.
  bool shadow = true;
  std::string background_color;  // "#RRGGBB"
  bool zoom_hotkeys = false;
  bool devtools = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  std::string install_mode;
};

struct PackageInfo {
  std::string name;  // the product name
  SemVer version;
  std::string author;
  std::string description;
  std::string package_name;  // "quorvane-launcher"
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string csp;
  UpdaterConfig updater;
  PackageInfo package;
};

struct ContextError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the configuration text; throws ContextError for a malformed one.
AppConfig parse_app_config(std::string_view text);

struct AppContext {
  AppConfig config;
  const AssetTable* assets = nullptr;
  std::span<const std::uint8_t> window_icon;  // PNG bytes, empty when there is none
  std::span<const AllowListEntry> allow_list;
  std::span<const AllowListEntry> deny_list;
  std::string api_script;

  const WindowConfig* window(std::string_view label) const;
};

// Builds the context from the compiled-in configuration and the given page files.
// Throws ContextError when the configuration does not read (the build checks it first).
AppContext build_context(const AssetTable& assets);

}  // namespace qv
