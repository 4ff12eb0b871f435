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
#include "fake_discord.hpp"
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

// The presence loop on its own thread, pointed at the private folder.
struct Loop {
  explicit Loop(const fs::path& dir, std::chrono::milliseconds period = 10s,
                std::chrono::milliseconds io_timeout = 3s) {
    thread = std::thread([this, dir, period, io_timeout] {
      run_discord_presence_loop(channel, DiscordOptions{period, dir, io_timeout});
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

TEST(DiscordConnection, ASilentSocketIsGivenUpForTheNext) {
  TempDir tmp;
  FakeDiscord silent(tmp.path(), 0, FakeDiscord::Reply::Silent);
  FakeDiscord discord(tmp.path(), 1);
  Loop loop(tmp.path(), 10s, 200ms);
  loop.channel.send(PresenceInLauncher{7});
  // Within the same attempt: the period is far longer than the wait for this.
  ASSERT_TRUE(discord.wait_frames(2, 5s));
  EXPECT_EQ(activity_of(discord.frames()[1])["details"], "In the launcher");
  EXPECT_TRUE(silent.wait_closed(0));
  ASSERT_EQ(silent.frames().size(), 1u);
  EXPECT_EQ(silent.frames()[0].opcode, 0u);
}

TEST(DiscordConnection, FindsDiscordInstalledAsFlatpakOrSnap) {
  for (std::string sub : {"app/com.discordapp.Discord", "app/com.discordapp.DiscordCanary",
                          "app/com.discordapp.DiscordPTB", "snap.discord", "snap.discord-canary", "snap.discord-ptb"}) {
    TempDir tmp;
    fs::create_directories(tmp.path() / sub);
    FakeDiscord discord(tmp.path() / sub, 2);
    Loop loop(tmp.path());
    loop.channel.send(PresenceInLauncher{7});
    ASSERT_TRUE(discord.wait_frames(2)) << sub;
    EXPECT_EQ(discord.frames()[0].opcode, 0u) << sub;
    EXPECT_EQ(activity_of(discord.frames()[1])["details"], "In the launcher") << sub;
  }
}

}  // namespace
