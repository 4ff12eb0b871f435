#include "core/settings.hpp"

#include <algorithm>
#include <array>

#include "core/checks.hpp"
#include "core/store.hpp"
#include "core/text.hpp"

namespace qv {

const char* launch_behavior_name(LaunchBehavior b) {
  switch (b) {
    case LaunchBehavior::Keep:
      return "keep";
    case LaunchBehavior::Hide:
      return "hide";
    case LaunchBehavior::Close:
      return "close";
  }
  return "keep";
}

Settings default_settings() { return Settings{}; }

namespace {
std::optional<LaunchBehavior> read_launch_behavior(const Json& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw_invalid_type(v, "enum LaunchBehavior");
  auto s = v.get<std::string>();
  if (s == "keep") return LaunchBehavior::Keep;
  if (s == "hide") return LaunchBehavior::Hide;
  if (s == "close") return LaunchBehavior::Close;
  throw JsonReadError("unknown variant `" + s + "`, expected one of `keep`, `hide`, `close`");
}
}  // namespace

Settings read_settings(const Json& v) {
  ObjectReader r(v, "struct Settings");
  Settings s;
  s.javaPath = r.str_or("javaPath", "");
  s.hideOnLaunch = r.bool_or("hideOnLaunch", true);
  if (const Json* lb = r.find("launchBehavior")) s.launchBehavior = read_launch_behavior(*lb);
  s.openLogOnLaunch = r.bool_or("openLogOnLaunch", false);
  s.animations = r.bool_or("animations", true);
  s.accent = r.str_or("accent", "violet");
  s.holidayTheme = r.str_or("holidayTheme", "auto");
  s.discordRpc = r.bool_or("discordRpc", true);
  s.discordShowProfile = r.bool_or("discordShowProfile", true);
  s.discordWhilePlaying = r.bool_or("discordWhilePlaying", false);
  s.dailyReminder = r.bool_or("dailyReminder", true);
  s.autoUpdateCheck = r.bool_or("autoUpdateCheck", true);
  s.skinAnimation = r.bool_or("skinAnimation", true);
  s.joinServer = r.str_or("joinServer", "");
  return s;
}

Settings normalize_settings(Settings s) {
  s.javaPath = trim_unicode(s.javaPath);
  if (auto addr = parse_server_address(s.joinServer))
    s.joinServer = format_server_address(*addr);
  else
    s.joinServer.clear();
  if (!s.launchBehavior) s.launchBehavior = s.hideOnLaunch ? LaunchBehavior::Hide : LaunchBehavior::Keep;
  static constexpr std::array<std::string_view, 6> accents{"violet", "blue", "cyan", "green", "amber", "rose"};
  if (std::find(accents.begin(), accents.end(), s.accent) == accents.end()) s.accent = "violet";
  static constexpr std::array<std::string_view, 3> themes{"auto", "on", "off"};
  if (std::find(themes.begin(), themes.end(), s.holidayTheme) == themes.end()) s.holidayTheme = "auto";
  return s;
}

Json serialize_settings(const Settings& s) {
  Json j = Json::object();
  j["javaPath"] = s.javaPath;
  j["launchBehavior"] = s.launchBehavior ? Json(launch_behavior_name(*s.launchBehavior)) : Json(nullptr);
  j["openLogOnLaunch"] = s.openLogOnLaunch;
  j["animations"] = s.animations;
  j["accent"] = s.accent;
  j["holidayTheme"] = s.holidayTheme;
  j["discordRpc"] = s.discordRpc;
  j["discordShowProfile"] = s.discordShowProfile;
  j["discordWhilePlaying"] = s.discordWhilePlaying;
  j["dailyReminder"] = s.dailyReminder;
  j["autoUpdateCheck"] = s.autoUpdateCheck;
  j["skinAnimation"] = s.skinAnimation;
  j["joinServer"] = s.joinServer;
  return j;
}

Status write_settings(const std::filesystem::path& path, const Settings& s) {
  return write_store(path, serialize_settings(s));
}

std::optional<Settings> load_settings_file(const std::filesystem::path& path) {
  return read_store<Settings>(path, [](const Json& v) { return read_settings(v); });
}

}  // namespace qv
