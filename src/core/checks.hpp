#pragma once
// Checks shared by many commands: names and versions that become parts of paths, relative
// paths taken from downloaded documents, and Minecraft server addresses.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace qv {

// 1 to 64 bytes of ASCII letters, digits, '+', '-', '.', '_' and no "..";
// else Msg "Invalid {label}: \"{value}\"".
Status check_safe_name(std::string_view label, std::string_view value);

// Joins a relative path whose every component is a plain name; else
// Msg "Refusing unsafe path \"{relative}\"". Never touches the file system.
Result<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view relative);

// True when the text is exactly one plain path component: not empty, not "." or "..",
// no separator, no NUL. Profile ids read from disk must pass this before they name a folder.
bool is_plain_component(std::string_view name);

struct ServerAddress {
  std::string host;  // lower case
  std::uint16_t port = 25565;
  bool operator==(const ServerAddress&) const = default;
};
inline constexpr std::uint16_t kDefaultMinecraftPort = 25565;

std::optional<ServerAddress> parse_server_address(std::string_view text);
std::string format_server_address(const ServerAddress& address);

// Creates the folder and all missing parents; an existing folder is a success.
Status create_dir_all(const std::filesystem::path& path);

}  // namespace qv
