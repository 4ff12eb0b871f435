#pragma once
// The player's launcher preferences (settings.json).
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace qv {

enum class LaunchBehavior { Keep, Hide, Close };
const char* launch_behavior_name(LaunchBehavior b);

struct Settings {
  std::string javaPath;
  bool hideOnLaunch = true;  // older form of launchBehavior: read, never written
  std::optional<LaunchBehavior> launchBehavior;
  bool openLogOnLaunch = false;
  bool animations = true;
  std::string accent = "violet";
  std::string holidayTheme = "auto";
  bool discordRpc = true;
  bool discordShowProfile = true;
  bool discordWhilePlaying = false;
  bool dailyReminder = true;
  bool autoUpdateCheck = true;
  bool skinAnimation = true;
  std::string joinServer;
  bool operator==(const Settings&) const = default;
};

Settings default_settings();
// Reads a settings object (file or page argument); throws JsonReadError.
Settings read_settings(const Json& v);
Settings normalize_settings(Settings s);
Json serialize_settings(const Settings& s);
Status write_settings(const std::filesystem::path& path, const Settings& s);
// settings.json of the data directory by the store rule, or none.
std::optional<Settings> load_settings_file(const std::filesystem::path& path);

}  // namespace qv
