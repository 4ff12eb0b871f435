// The presence: the message the settings and current game give, and the Discord connection
// against a fake Discord listening on Unix sockets in a private folder.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <regex>
#include <thread>

#include "core/app_state.hpp"
#include "launch/discord.hpp"
#include "launch/launch_state.hpp"
#include "support/test_app.hpp"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;
using nj = nlohmann::json;
using namespace std::chrono_literals;

namespace {

TEST(Presence, FollowsTheSettingsAndTheCurrentGame) {
  struct Case {
    bool rpc, while_playing, show_profile, game;
    PresenceState want;
  };
  const std::vector<Case> cases{
      {false, true, true, true, PresenceClear{}},
      {false, false, false, false, PresenceClear{}},
      {true, false, true, false, PresenceInLauncher{1000}},
      {true, true, true, false, PresenceInLauncher{1000}},
      {true, false, true, true, PresenceClear{}},
      {true, true, true, true, PresencePlaying{"1.21.4", "Survival", 2000}},
      {true, true, false, true, PresencePlaying{"1.21.4", std::nullopt, 2000}},
  };
  for (const auto& c : cases) {
    AppState state;
    state.started_at = 1000;
    LaunchState launch;
    Settings s = state.settings.copy();
    s.discordRpc = c.rpc;
    s.discordWhilePlaying = c.while_playing;
    s.discordShowProfile = c.show_profile;
    state.settings.set(s);
    if (c.game) launch.current_game.set(CurrentGame{"p", "Survival", "1.21.4", 2000});
    EXPECT_TRUE(build_presence(state, launch) == c.want) << c.rpc << c.while_playing << c.show_profile << c.game;
  }
}

struct Frame {
  int conn = 0;
  std::uint32_t opcode = 0;
  std::string text;
  nj json() const { return nj::parse(text); }
};

// A fake Discord client: accepts on "discord-ipc-<digit>" in its folder, answers each
// handshake with one frame and records every frame it reads, per connection.
class FakeDiscord {
 public:
  enum class Reply { Ready, Oversized };
  FakeDiscord(fs::path dir, int digit, Reply reply = Reply::Ready) : reply_(reply) {
    path_ = dir / ("discord-ipc-" + std::to_string(digit));
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDiscord() { stop(); }
  // Quits like Discord: the listening socket and every connection go away.
  void stop() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    {
      std::lock_guard lk(mutex_);
      for (int c : conns_) ::shutdown(c, SHUT_RDWR);
    }
    thread_.join();
    for (auto& t : readers_) t.join();
    for (int c : conns_) ::close(c);
    ::close(fd_);
    fd_ = -1;
    fs::remove(path_);
  }
  bool wait_frames(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lk(mutex_);
    return cv_.wait_for(lk, limit, [&] { return frames_.size() >= n; });
  }
  bool wait_closed(int conn, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lk(mutex_);
    return cv_.wait_for(lk, limit, [&] { return closed_.contains(conn); });
  }
  std::vector<Frame> frames() {
    std::lock_guard lk(mutex_);
    return frames_;
  }

 private:
  void serve() {
    for (int n = 0;; ++n) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard lk(mutex_);
      conns_.push_back(c);
      readers_.emplace_back([this, c, n] { read_conn(c, n); });
    }
  }
  bool read_exact(int c, char* buf, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      ssize_t r = ::recv(c, buf + done, size - done, 0);
      if (r <= 0) return false;
      done += static_cast<std::size_t>(r);
    }
    return true;
  }
  void read_conn(int c, int n) {
    for (bool first = true;; first = false) {
      unsigned char h[8];
      if (!read_exact(c, reinterpret_cast<char*>(h), 8)) break;
      std::uint32_t op = h[0] | h[1] << 8 | h[2] << 16 | static_cast<std::uint32_t>(h[3]) << 24;
      std::uint32_t len = h[4] | h[5] << 8 | h[6] << 16 | static_cast<std::uint32_t>(h[7]) << 24;
      std::string body(len, '\0');
      if (!read_exact(c, body.data(), len)) break;
      {
        std::lock_guard lk(mutex_);
        frames_.push_back({n, op, body});
      }
      cv_.notify_all();
      if (first) {
        std::string reply;
        if (reply_ == Reply::Ready) {
          reply = discord_frame(1, {{"cmd", "DISPATCH"}, {"evt", "READY"}});
        } else {
          std::string big(70000, ' ');
          reply = discord_frame(1, {{"pad", big}});
        }
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    {
      std::lock_guard lk(mutex_);
      closed_.insert(n);
    }
    cv_.notify_all();
  }

  Reply reply_;
  fs::path path_;
  int fd_ = -1;
  std::thread thread_;
  std::vector<std::thread> readers_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> conns_;
  std::vector<Frame> frames_;
  std::set<int> closed_;
};

// The presence loop on its own thread, pointed at the private folder.
struct Loop {
  explicit Loop(const fs::path& dir, std::chrono::milliseconds period = 10s) {
    thread = std::thread([this, dir, period] {
      run_discord_presence_loop(channel, DiscordOptions{period, dir});
    });
  }
  ~Loop() { end(); }
  void end() {
    channel.close();
    if (thread.joinable()) thread.join();
  }
  PresenceSender channel;
  std::thread thread;
};

const std::regex kNonce("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

nj activity_of(const Frame& f) { return f.json()["args"]["activity"]; }

TEST(DiscordConnection, HandshakeThenActivityByteForByte) {
  TempDir tmp;
  FakeDiscord discord(tmp.path(), 1);  // no socket 0: the first that opens is used
  Loop loop(tmp.path());
  loop.channel.send(PresenceInLauncher{1700000000});
  ASSERT_TRUE(discord.wait_frames(2));
  auto frames = discord.frames();
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_EQ(frames[0].text, std::string("{\"client_id\":\"") + kDiscordAppId + "\",\"v\":1}");
  EXPECT_EQ(std::string(kDiscordAppId).size(), 19u);
  EXPECT_EQ(std::string(kProductSiteUrl).size(), 26u);
  EXPECT_EQ(frames[1].opcode, 1u);
  nj set = frames[1].json();
  std::string nonce = set["nonce"];
  EXPECT_TRUE(std::regex_match(nonce, kNonce)) << nonce;
  std::string want = std::string("{\"args\":{\"activity\":{\"assets\":{\"large_image\":\"quorvane-logo-dark\",") +
                     "\"large_text\":\"Quorvane\"},\"buttons\":[{\"label\":\"Get Quorvane\",\"url\":\"" +
                     kProductSiteUrl + "\"}],\"details\":\"In the launcher\",\"state\":\"Getting ready to play\"," +
                     "\"timestamps\":{\"start\":1700000000}},\"pid\":" + std::to_string(::getpid()) +
                     "},\"cmd\":\"SET_ACTIVITY\",\"nonce\":\"" + nonce + "\"}";
  EXPECT_EQ(frames[1].text, want);
}

TEST(DiscordConnection, PlayingRowsAndTheNewestOfABurst) {
  TempDir tmp;
  FakeDiscord discord(tmp.path(), 0);
  Loop loop(tmp.path());
  // Sent before the loop takes any: only the last is acted on.
  loop.channel.send(PresencePlaying{"1.20.1", "Old", 1});
  loop.channel.send(PresenceInLauncher{5});
  loop.channel.send(PresencePlaying{"1.21.4", "Survival", 42});
  ASSERT_TRUE(discord.wait_frames(2));
  loop.channel.send(PresencePlaying{"1.21.4", std::nullopt, 43});
  ASSERT_TRUE(discord.wait_frames(3));
  auto frames = discord.frames();
  auto first = activity_of(frames[1]);
  EXPECT_EQ(first["details"], "Playing Survival");
  EXPECT_EQ(first["state"], "Minecraft 1.21.4");
  EXPECT_EQ(first["timestamps"], nj({{"start", 42}}));
  auto second = activity_of(frames[2]);
  EXPECT_EQ(second["details"], "Playing Minecraft");
  EXPECT_EQ(second["state"], "Minecraft 1.21.4");
  EXPECT_EQ(frames[2].conn, 0);  // the same connection, no new handshake
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(discord.frames().size(), 3u);
}

TEST(DiscordConnection, ResendsEachPeriodWithANewNonce) {
  TempDir tmp;
  FakeDiscord discord(tmp.path(), 0);
  Loop loop(tmp.path(), 100ms);
  loop.channel.send(PresenceInLauncher{7});
  ASSERT_TRUE(discord.wait_frames(4));
  auto frames = discord.frames();
  EXPECT_EQ(frames[1].json()["args"], frames[2].json()["args"]);
  EXPECT_NE(frames[1].json()["nonce"], frames[2].json()["nonce"]);
  EXPECT_EQ(frames[3].conn, 0);
  EXPECT_EQ(frames[3].opcode, 1u);
}

TEST(DiscordConnection, ClearClosesAndTheNextStateReconnects) {
  TempDir tmp;
  FakeDiscord discord(tmp.path(), 0);
  Loop loop(tmp.path());
  loop.channel.send(PresenceInLauncher{7});
  ASSERT_TRUE(discord.wait_frames(2));
  loop.channel.send(PresenceClear{});
  ASSERT_TRUE(discord.wait_closed(0));
  auto frames = discord.frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[2].opcode, 1u);
  EXPECT_TRUE(activity_of(frames[2]).is_null());
  EXPECT_EQ(frames[2].json()["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(frames[3].opcode, 2u);
  EXPECT_EQ(frames[3].text, "{}");
  loop.channel.send(PresenceInLauncher{7});
  ASSERT_TRUE(discord.wait_frames(6));
  frames = discord.frames();
  EXPECT_EQ(frames[4].conn, 1);
  EXPECT_EQ(frames[4].opcode, 0u);
  // Closing the channel clears and closes before the loop ends.
  loop.end();
  ASSERT_TRUE(discord.wait_closed(1));
  frames = discord.frames();
  ASSERT_EQ(frames.size(), 8u);
  EXPECT_TRUE(activity_of(frames[6]).is_null());
  EXPECT_EQ(frames[7].opcode, 2u);
}

TEST(DiscordConnection, ClearWithoutAConnectionSendsNothing) {
  TempDir tmp;
  FakeDiscord discord(tmp.path(), 0);
  Loop loop(tmp.path(), 50ms);
  loop.channel.send(PresenceClear{});
  std::this_thread::sleep_for(300ms);
  loop.end();
  EXPECT_TRUE(discord.frames().empty());
}

TEST(DiscordConnection, ReconnectsAfterDiscordQuitsAndStartsAgain) {
  TempDir tmp;
  Loop loop(tmp.path(), 100ms);
  loop.channel.send(PresenceInLauncher{7});
  {
    FakeDiscord discord(tmp.path(), 0);
    ASSERT_TRUE(discord.wait_frames(2));
  }
  FakeDiscord again(tmp.path(), 0);
  ASSERT_TRUE(again.wait_frames(2));
  auto frames = again.frames();
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_EQ(activity_of(frames[1])["details"], "In the launcher");
}

TEST(DiscordConnection, AnOversizedHandshakeReplyFailsTheAttempt) {
  TempDir tmp;
  FakeDiscord discord(tmp.path(), 0, FakeDiscord::Reply::Oversized);
  Loop loop(tmp.path(), 100ms);
  loop.channel.send(PresenceInLauncher{7});
  ASSERT_TRUE(discord.wait_closed(0));
  // The next attempt starts with a handshake again; no activity was ever sent.
  ASSERT_TRUE(discord.wait_frames(2));
  for (const auto& f : discord.frames()) EXPECT_EQ(f.opcode, 0u);
}

}  // namespace
