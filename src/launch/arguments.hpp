#pragma once
// The game's command line: memory options, the player's JVM options, the launcher property,
// the version's JVM arguments, the main class, the version's game arguments, the server and
// full-screen options, in that order.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/checks.hpp"
#include "core/json.hpp"
#include "core/profiles.hpp"
#include "install/install.hpp"
#include "install/libraries.hpp"
#include "platform/platform.hpp"

namespace qv {

// The sign-in values that reach the game's arguments.
struct LaunchAuth {
  std::string player_name;
  std::string uuid;
  std::string xuid;  // "0" when the account has none
  std::string access_token;
  std::string client_id;
};

using PlaceholderTable = std::vector<std::pair<std::string, std::string>>;

// Cuts a free-text option string into arguments: white space separates, ' and " quote (and
// are dropped), no escape character; an unclosed quote runs to the end.
std::vector<std::string> split_arguments(std::string_view text);

// The texts of the plain entries and of the ruled entries whose rules allow.
std::vector<std::string> evaluate_argument_rules(const std::vector<Arg>& entries, const FeatureMap& features,
                                                 const PlatformTraits& traits = host_traits());

// Fills every "${key}" of each template text in one pass. A text with a placeholder that the
// table lacks is dropped, and with it a preceding kept "--option". Values are inserted as they
// are: a value that itself holds "${" neither expands nor drops its argument.
std::vector<std::string> substitute_placeholders(const std::vector<std::string>& texts, const PlaceholderTable& table);

struct LaunchInputs {
  const InstallOutcome& outcome;
  const Profile& profile;
  const LaunchAuth& auth;
  std::filesystem::path data_dir;
  std::filesystem::path natives_dir;
  std::optional<ServerAddress> server;
  // The running launcher's path for "-Dquorvane.launcher="; left out when none.
  std::optional<std::filesystem::path> launcher_path;
  const PlatformTraits& traits = host_traits();
};

// "The version has no main class." when the merged version has none.
Result<std::vector<std::string>> build_launch_arguments(const LaunchInputs& in);

}  // namespace qv
