#pragma once
// Discord's local rich-presence connection: a Unix stream socket "discord-ipc-N" of the running
// Discord client, carrying frames of an opcode, a length and compact JSON.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "launch/presence.hpp"

namespace qv {

// The Discord application that the presence shows under (from app/launcher.conf.json: presence
// needs the product's real id there), and the product's web site.
inline constexpr const char* kDiscordAppId = QV_DISCORD_APP_ID;
inline constexpr const char* kProductSiteUrl = "https://www.quorvane.games";

// A handshake reply longer than this is not Discord's; the attempt fails.
inline constexpr std::uint32_t kMaxDiscordReply = 64 * 1024;

struct DiscordOptions {
  // How long the loop waits for a message before it sends the activity again (or retries).
  std::chrono::steady_clock::duration period = std::chrono::seconds(15);
  // Where the sockets are looked for; empty: the first of $XDG_RUNTIME_DIR, $TMPDIR, $TMP,
  // $TEMP that is set, else /tmp.
  std::filesystem::path socket_dir;
  // The longest a handshake, or the write of one frame, may take. A socket that accepts and
  // never answers is given up for the next one.
  std::chrono::milliseconds io_timeout = std::chrono::seconds(3);
};

std::filesystem::path discord_socket_dir();
// The folders that may hold "discord-ipc-N", in the order they are tried: the folder itself,
// then where Discord's Flatpak and Snap packages (stable, Canary, PTB) put their sockets.
std::vector<std::filesystem::path> discord_socket_dirs(const std::filesystem::path& base);

// The activity object for a message (not for Clear), keys in ascending order.
nlohmann::json presence_activity(const PresenceState& state);
// The payload of SET_ACTIVITY (activity null clears) with the launcher's pid and a fresh nonce.
nlohmann::json set_activity_payload(const nlohmann::json& activity);
// Opcode, length (both 32-bit little-endian) and the compact JSON text.
std::string discord_frame(std::uint32_t opcode, const nlohmann::json& payload);

// The body of the "discord-rpc" thread: acts on the newest message until the channel closes.
void run_discord_presence_loop(PresenceSender& channel, const DiscordOptions& options);

}  // namespace qv
