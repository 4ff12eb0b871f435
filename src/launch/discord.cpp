#include "launch/discord.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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

std::vector<std::filesystem::path> discord_socket_dirs(const std::filesystem::path& base) {
  std::vector<std::filesystem::path> dirs{base};
  for (const char* flatpak : {"com.discordapp.Discord", "com.discordapp.DiscordCanary", "com.discordapp.DiscordPTB"})
    dirs.push_back(base / "app" / flatpak);
  for (const char* snap : {"snap.discord", "snap.discord-canary", "snap.discord-ptb"}) dirs.push_back(base / snap);
  return dirs;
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

using Clock = std::chrono::steady_clock;

// Waits until the socket is ready for `events` or the deadline passes; false on the latter.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r > 0) return true;
  }
}

// The socket is non-blocking: every step waits at most until a deadline, so a Discord that
// accepts and never answers, or stops reading, cannot hold the presence thread.
class Connection {
 public:
  explicit Connection(std::chrono::milliseconds timeout) : timeout_(timeout) {}
  ~Connection() { close(); }
  // The first socket, in the order of the folders and then the digits, that takes a handshake.
  bool open(const std::vector<std::filesystem::path>& dirs) {
    for (const auto& dir : dirs) {
      for (int digit = 0; digit <= 9; ++digit) {
        if (!connect(dir / ("discord-ipc-" + std::to_string(digit)))) continue;
        if (handshake()) return true;
        close();
      }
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
    auto deadline = Clock::now() + timeout_;
    std::size_t done = 0;
    while (done < frame.size()) {
      // No SIGPIPE when Discord has gone: the write just fails.
      ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!wait_ready(fd_, POLLOUT, deadline)) return false;
        continue;
      }
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  void clear_and_close() {
    (void)send(1, set_activity_payload(nullptr));
    (void)send(2, nlohmann::json::object());
    close();
  }

 private:
  bool connect(const std::filesystem::path& path) {
    std::string text = path.string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (text.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // A full backlog answers EAGAIN at once rather than blocking: that socket is passed over.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      int err = errno;
      int pending = 0;
      socklen_t len = sizeof pending;
      if (err != EINPROGRESS || !wait_ready(fd, POLLOUT, Clock::now() + timeout_) ||
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0 || pending != 0) {
        ::close(fd);
        return false;
      }
    }
    fd_ = fd;
    return true;
  }
  bool read_exact(char* buf, std::size_t size, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::recv(fd_, buf + done, size - done, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!wait_ready(fd_, POLLIN, deadline)) return false;
        continue;
      }
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Any well-formed frame completes the handshake, if it comes within the time-out.
  bool handshake() {
    if (!send(0, {{"client_id", kDiscordAppId}, {"v", 1}})) return false;
    auto deadline = Clock::now() + timeout_;
    unsigned char header[8];
    if (!read_exact(reinterpret_cast<char*>(header), 8, deadline)) return false;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(header[4 + i]) << (8 * i);
    if (length > kMaxDiscordReply) return false;
    std::string payload(length, '\0');
    if (!read_exact(payload.data(), length, deadline)) return false;
    if (sanitize_utf8(payload) != payload) return false;
    return nlohmann::json::accept(payload);
  }

  std::chrono::milliseconds timeout_;
  int fd_ = -1;
};

}  // namespace

void run_discord_presence_loop(PresenceSender& channel, const DiscordOptions& options) {
  auto dirs = discord_socket_dirs(options.socket_dir.empty() ? discord_socket_dir() : options.socket_dir);
  PresenceState current = PresenceClear{};
  Connection conn(options.io_timeout);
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
    if (!conn.is_open() && !conn.open(dirs)) continue;
    if (!conn.send(1, set_activity_payload(activity))) {
      (void)conn.send(2, nlohmann::json::object());
      conn.close();
    }
  }
  if (conn.is_open()) conn.clear_and_close();
}

}  // namespace qv
