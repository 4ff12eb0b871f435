#include "launch/discord.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/crypto.hpp"
#include "launch/utf8.hpp"

namespace qv {

std::filesystem::path discord_socket_dir() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "/tmp";
}

nlohmann::json presence_activity(const PresenceState& state) {
  nlohmann::json a;
  a["assets"] = {{"large_image", "quorvane-logo-dark"}, {"large_text", "Quorvane"}};
  a["buttons"] = nlohmann::json::array({{{"label", "Get Quorvane"}, {"url", kProductSiteUrl}}});
  if (const auto* playing = std::get_if<PresencePlaying>(&state)) {
    a["details"] = playing->profile_name ? "Playing " + *playing->profile_name : std::string("Playing Minecraft");
    a["state"] = "Minecraft " + playing->mc_version;
    a["timestamps"] = {{"start", playing->started_at}};
  } else {
    std::int64_t start = 0;
    if (const auto* in = std::get_if<PresenceInLauncher>(&state)) start = in->started_at;
    a["details"] = "In the launcher";
    a["state"] = "Getting ready to play";
    a["timestamps"] = {{"start", start}};
  }
  return a;
}

nlohmann::json set_activity_payload(const nlohmann::json& activity) {
  // nlohmann::json keeps object keys sorted, which is the order Discord's frames are written in.
  return {{"args", {{"activity", activity}, {"pid", static_cast<std::int64_t>(::getpid())}}},
          {"cmd", "SET_ACTIVITY"},
          {"nonce", uuid_v4_hyphenated()}};
}

std::string discord_frame(std::uint32_t opcode, const nlohmann::json& payload) {
  std::string body = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto length = static_cast<std::uint32_t>(body.size());
  std::string frame(8, '\0');
  for (int i = 0; i < 4; ++i) {
    frame[i] = static_cast<char>((opcode >> (8 * i)) & 0xFF);
    frame[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  return frame + body;
}

namespace {

class Connection {
 public:
  ~Connection() { close(); }
  bool open(const std::filesystem::path& dir) {
    for (int digit = 0; digit <= 9; ++digit) {
      std::string path = (dir / ("discord-ipc-" + std::to_string(digit))).string();
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (path.size() >= sizeof addr.sun_path) continue;
      std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        fd_ = fd;
        return true;
      }
      ::close(fd);
    }
    return false;
  }
  bool is_open() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool send(std::uint32_t opcode, const nlohmann::json& payload) {
    std::string frame = discord_frame(opcode, payload);
    std::size_t done = 0;
    while (done < frame.size()) {
      // No SIGPIPE when Discord has gone: the write just fails.
      ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool read_exact(char* buf, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::recv(fd_, buf + done, size - done, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Any well-formed frame completes the handshake.
  bool handshake() {
    if (!send(0, {{"client_id", kDiscordAppId}, {"v", 1}})) return false;
    unsigned char header[8];
    if (!read_exact(reinterpret_cast<char*>(header), 8)) return false;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(header[4 + i]) << (8 * i);
    if (length > kMaxDiscordReply) return false;
    std::string payload(length, '\0');
    if (!read_exact(payload.data(), length)) return false;
    if (sanitize_utf8(payload) != payload) return false;
    return nlohmann::json::accept(payload);
  }
  void clear_and_close() {
    (void)send(1, set_activity_payload(nullptr));
    (void)send(2, nlohmann::json::object());
    close();
  }

 private:
  int fd_ = -1;
};

}  // namespace

void run_discord_presence_loop(PresenceSender& channel, const DiscordOptions& options) {
  std::filesystem::path dir = options.socket_dir.empty() ? discord_socket_dir() : options.socket_dir;
  PresenceState current = PresenceClear{};
  Connection conn;
  for (;;) {
    auto got = channel.receive_for(options.period);
    if (got.closed) break;
    // The channel keeps only the newest message, so a burst is already down to its last.
    if (got.message) current = std::move(*got.message);
    if (std::holds_alternative<PresenceClear>(current)) {
      if (conn.is_open()) conn.clear_and_close();
      continue;
    }
    auto activity = presence_activity(current);
    if (!conn.is_open()) {
      if (!conn.open(dir)) continue;
      if (!conn.handshake()) {
        conn.close();
        continue;
      }
    }
    if (!conn.send(1, set_activity_payload(activity))) {
      (void)conn.send(2, nlohmann::json::object());
      conn.close();
    }
  }
  if (conn.is_open()) conn.clear_and_close();
}

}  // namespace qv
