#include "launch/arguments.hpp"

#include <algorithm>
#include <cstdint>

#include "core/config.hpp"
#include "install/assets.hpp"

namespace qv {

namespace {

bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length of the UTF-8 sequence starting at s[i] and its scalar value (one byte for invalid bytes).
std::pair<std::size_t, std::uint32_t> next_char(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) return {1, b};
  std::uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    auto n = static_cast<unsigned char>(s[i + k]);
    if ((n & 0xC0) != 0x80) return {1, b};
    c = (c << 6) | (n & 0x3F);
  }
  return {len, c};
}

}  // namespace

std::vector<std::string> split_arguments(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool begun = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto [len, c] = next_char(text, i);
    std::string_view ch = text.substr(i, len);
    i += len;
    if (quote != 0) {
      if (len == 1 && ch[0] == quote) {
        quote = 0;
      } else {
        current += ch;
      }
    } else if (is_unicode_space(c)) {
      if (begun) out.push_back(std::move(current));
      current.clear();
      begun = false;
    } else if (len == 1 && (ch[0] == '\'' || ch[0] == '"')) {
      quote = ch[0];
      begun = true;
    } else {
      current += ch;
      begun = true;
    }
  }
  if (begun) out.push_back(std::move(current));
  return out;
}

std::vector<std::string> evaluate_argument_rules(const std::vector<Arg>& entries, const FeatureMap& features,
                                                 const PlatformTraits& traits) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    if (const auto* text = std::get_if<std::string>(&entry)) {
      out.push_back(*text);
    } else {
      const auto& ruled = std::get<Ruled>(entry);
      if (!rules_allow(ruled.rules, features, traits)) continue;
      for (auto& item : ruled.value.items()) out.push_back(std::move(item));
    }
  }
  return out;
}

std::vector<std::string> substitute_placeholders(const std::vector<std::string>& texts, const PlaceholderTable& table) {
  std::vector<std::string> out;
  for (const auto& text : texts) {
    std::string filled;
    bool unresolved = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t open = text.find("${", pos);
      if (open == std::string::npos) {
        filled.append(text, pos);
        break;
      }
      filled.append(text, pos, open - pos);
      std::size_t close = text.find('}', open + 2);
      if (close == std::string::npos) {
        // An unterminated placeholder names nothing the table holds.
        filled.append(text, open);
        unresolved = true;
        break;
      }
      std::string_view key(text.data() + open + 2, close - open - 2);
      auto it = std::ranges::find_if(table, [&](const auto& kv) { return kv.first == key; });
      if (it == table.end()) {
        filled.append(text, open, close + 1 - open);
        unresolved = true;
      } else {
        filled += it->second;
      }
      pos = close + 1;
    }
    if (unresolved) {
      if (!out.empty() && out.back().size() >= 2 && out.back().starts_with("--")) out.pop_back();
      continue;
    }
    out.push_back(std::move(filled));
  }
  return out;
}

Result<std::vector<std::string>> build_launch_arguments(const LaunchInputs& in) {
  const VersionJson& version = in.outcome.version;
  if (!version.mainClass) return fail_msg("The version has no main class.");

  std::string sep(1, in.traits.classpath_separator);
  std::string classpath;
  for (const auto& entry : in.outcome.classpath) classpath += path_text(entry) + sep;
  classpath += path_text(in.outcome.client_jar);

  const ProfileInput& p = in.profile.input;
  bool custom_resolution = p.width.has_value() && p.height.has_value();
  FeatureMap features{{"has_custom_resolution", custom_resolution},
                      {"is_demo_user", false},
                      {"is_quick_play_multiplayer", in.server.has_value()}};

  std::string assets = path_text(assets_dir(in.data_dir));
  PlaceholderTable table{
      {"auth_player_name", in.auth.player_name},
      {"version_name", version.id},
      {"game_directory", path_text(instance_dir(in.data_dir, in.profile.id))},
      {"assets_root", assets},
      {"game_assets", assets},
      {"assets_index_name", in.outcome.asset_index},
      {"auth_uuid", in.auth.uuid},
      {"auth_access_token", in.auth.access_token},
      {"auth_session", in.auth.access_token},
      {"clientid", in.auth.client_id},
      {"auth_xuid", in.auth.xuid},
      {"user_type", "msa"},
      {"user_properties", "{}"},
      {"version_type", "Quorvane"},
      {"natives_directory", path_text(in.natives_dir)},
      {"launcher_name", "quorvane-launcher"},
      {"launcher_version", kVersion},
      {"classpath", classpath},
      {"classpath_separator", sep},
      {"library_directory", path_text(libraries_dir(in.data_dir))},
  };
  if (custom_resolution) {
    table.emplace_back("resolution_width", std::to_string(*p.width));
    table.emplace_back("resolution_height", std::to_string(*p.height));
  }
  if (in.server) table.emplace_back("quickPlayMultiplayer", in.server->host + ":" + std::to_string(in.server->port));

  std::vector<std::string> args;
  args.push_back("-Xmx" + std::to_string(p.memoryMb) + "M");
  args.push_back("-Xms" + std::to_string(std::min<std::uint32_t>(p.memoryMb, 1024)) + "M");
  for (auto& a : split_arguments(p.jvmArgs)) args.push_back(std::move(a));
  if (in.launcher_path) args.push_back("-Dquorvane.launcher=" + path_text(*in.launcher_path));

  std::vector<std::string> jvm, game;
  if (version.arguments) {
    jvm = evaluate_argument_rules(version.arguments->jvm, features, in.traits);
    game = evaluate_argument_rules(version.arguments->game, features, in.traits);
  } else {
    jvm = {"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"};
    if (version.minecraftArguments) game = split_arguments(*version.minecraftArguments);
  }
  for (auto& a : substitute_placeholders(jvm, table)) args.push_back(std::move(a));
  args.push_back(*version.mainClass);
  auto game_args = substitute_placeholders(game, table);
  bool quick_play = std::ranges::find(game_args, std::string("--quickPlayMultiplayer")) != game_args.end();
  for (auto& a : game_args) args.push_back(std::move(a));
  if (in.server && !quick_play) {
    args.insert(args.end(), {"--server", in.server->host, "--port", std::to_string(in.server->port)});
  }
  if (p.fullscreen) args.push_back("--fullscreen");
  return args;
}

}  // namespace qv
