// The game's command line: the splitter, placeholder filling, rules and the full order.
#include <gtest/gtest.h>

#include "launch/arguments.hpp"

using namespace qv;
namespace fs = std::filesystem;

namespace {

struct SplitCase {
  std::string text;
  std::vector<std::string> args;
};

TEST(SplitArguments, FollowsQuotesAndWhiteSpace) {
  const std::vector<SplitCase> cases{
      {"", {}},
      {" \t\n ", {}},
      {"-Xss1M  -XX:+UseG1GC", {"-Xss1M", "-XX:+UseG1GC"}},
      {"  a\u00A0b\u3000c  ", {"a", "b", "c"}},
      {"\"two words\"", {"two words"}},
      {"-Dname=\"a b\" x", {"-Dname=a b", "x"}},
      {"\"\"", {""}},
      {"a '' b", {"a", "", "b"}},
      {"it's a  test", {"its a  test"}},
      {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
      {"C:\\path\\x y", {"C:\\path\\x", "y"}},
      {"open\"quote", {"openquote"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_arguments(c.text), c.args) << c.text;
}

TEST(SubstitutePlaceholders, FillsKnownKeysAndDropsUnresolvedWithTheirOption) {
  PlaceholderTable table{{"a", "1"}, {"b", "${a}"}, {"name", "x ${c} y"}};
  std::vector<std::string> in{"--one", "${a}",       "--two", "${missing}", "${missing}", "-k",     "--w",
                              "${c}",  "v=${a}${a}", "--n",   "${name}",    "${b}",       "${open", "--"};
  // A value holding "${" is kept as it is; only a template's own unknown placeholder drops.
  std::vector<std::string> want{"--one", "1", "-k", "v=11", "--n", "x ${c} y", "${a}", "--"};
  EXPECT_EQ(substitute_placeholders(in, table), want);
}

TEST(SubstitutePlaceholders, ASingleDashIsNotAnOption) {
  EXPECT_EQ(substitute_placeholders({"-", "${x}"}, {}), (std::vector<std::string>{"-"}));
  EXPECT_EQ(substitute_placeholders({"--", "${x}"}, {}), (std::vector<std::string>{}));
}

Ruled ruled(std::string feature, std::vector<std::string> values) {
  Rule r{"allow", std::nullopt, std::unordered_map<std::string, bool>{{std::move(feature), true}}};
  return Ruled{{r}, OneOrMany{std::move(values)}};
}

// A modern version description, with the usual resolution and quick-play rules.
struct Fixture {
  Fixture() {
    outcome.version.id = "fabric-loader-0.16.10-1.21.4";
    outcome.version.mainClass = "net.example.Main";
    outcome.version.arguments = Arguments{
        {"--username",
         "${auth_player_name}",
         "--accessToken",
         "${auth_access_token}",
         "--session",
         "${auth_session}",
         "--xuid",
         "${auth_xuid}",
         "--clientId",
         "${clientid}",
         "--version",
         "${version_name}",
         "--gameDir",
         "${game_directory}",
         "--assetsDir",
         "${assets_root}",
         ruled("has_custom_resolution", {"--width", "${resolution_width}", "--height", "${resolution_height}"}),
         ruled("is_quick_play_multiplayer", {"--quickPlayMultiplayer", "${quickPlayMultiplayer}"}),
         ruled("is_quick_play_singleplayer", {"--quickPlaySingleplayer", "${quickPlayPath}"}),
         ruled("is_demo_user", {"--demo"}),
         "--quickPlayPath",
         "${quickPlayPath}"},
        {"-Djava.library.path=${natives_directory}", "-Dv=${version_name}", "-cp", "${classpath}"}};
    outcome.client_jar = "/d/shared/versions/1.21.4/1.21.4.jar";
    outcome.classpath = {"/d/shared/libraries/a.jar", "/d/shared/libraries/b.jar"};
    outcome.asset_index = "19";
    profile.id = "p1";
    profile.input.memoryMb = 4096;
    auth = LaunchAuth{"Steve", "uuid-1", "0", "tok123456789", "client-1"};
  }
  std::vector<std::string> build(std::optional<ServerAddress> server = std::nullopt,
                                 const PlatformTraits& traits = kLinuxTraits) {
    auto r = build_launch_arguments(LaunchInputs{outcome, profile, auth, "/d", "/d/shared/natives/v", server,
                                                 fs::path("/opt/quorvane/quorvane"), traits});
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return r.value_or(std::vector<std::string>{});
  }
  InstallOutcome outcome;
  Profile profile;
  LaunchAuth auth;
};

std::vector<std::string> after(const std::vector<std::string>& v, const std::string& option, std::size_t n = 1) {
  auto it = std::find(v.begin(), v.end(), option);
  if (it == v.end() || static_cast<std::size_t>(v.end() - it) <= n) return {};
  return std::vector<std::string>(it + 1, it + 1 + static_cast<long>(n));
}

TEST(BuildLaunchArguments, ListsEverythingInItsOrder) {
  Fixture f;
  f.profile.input.jvmArgs = "-XX:+UseG1GC -Dmsg=\"hello world\" -Dv=${version_name}";
  f.profile.input.fullscreen = true;
  auto args = f.build();
  std::vector<std::string> want{
      "-Xmx4096M",
      "-Xms1024M",
      "-XX:+UseG1GC",
      "-Dmsg=hello world",
      "-Dv=${version_name}",
      "-Dquorvane.launcher=/opt/quorvane/quorvane",
      "-Djava.library.path=/d/shared/natives/v",
      "-Dv=fabric-loader-0.16.10-1.21.4",
      "-cp",
      "/d/shared/libraries/a.jar:/d/shared/libraries/b.jar:/d/shared/versions/1.21.4/1.21.4.jar",
      "net.example.Main",
      "--username",
      "Steve",
      "--accessToken",
      "tok123456789",
      "--session",
      "tok123456789",
      "--xuid",
      "0",
      "--clientId",
      "client-1",
      "--version",
      "fabric-loader-0.16.10-1.21.4",
      "--gameDir",
      "/d/instances/p1",
      "--assetsDir",
      "/d/shared/assets",
      "--fullscreen"};
  EXPECT_EQ(args, want);
}

TEST(BuildLaunchArguments, WindowsTraitsJoinTheClassPathWithSemicolons) {
  Fixture f;
  f.outcome.classpath.clear();
  EXPECT_EQ(after(f.build(std::nullopt, kWindowsTraits), "-cp"),
            (std::vector<std::string>{"/d/shared/versions/1.21.4/1.21.4.jar"}));
  f.outcome.classpath = {"/a.jar"};
  EXPECT_EQ(after(f.build(std::nullopt, kWindowsTraits), "-cp"),
            (std::vector<std::string>{"/a.jar;/d/shared/versions/1.21.4/1.21.4.jar"}));
}

TEST(BuildLaunchArguments, SmallMemoryAndCustomResolution) {
  Fixture f;
  f.profile.input.memoryMb = 768;
  f.profile.input.width = 1280;
  f.profile.input.height = 720;
  auto args = f.build();
  EXPECT_EQ(args[0], "-Xmx768M");
  EXPECT_EQ(args[1], "-Xms768M");
  EXPECT_EQ(after(args, "--width"), (std::vector<std::string>{"1280"}));
  EXPECT_EQ(after(args, "--height"), (std::vector<std::string>{"720"}));
  f.profile.input.height.reset();
  auto without = f.build();
  EXPECT_EQ(std::count(without.begin(), without.end(), "--width"), 0);
  EXPECT_EQ(std::count(without.begin(), without.end(), "--quickPlayPath"), 0);
}

TEST(BuildLaunchArguments, QuickPlayTakesTheServerWhenTheVersionOffersIt) {
  Fixture f;
  auto args = f.build(ServerAddress{"play.example.net", 25565});
  EXPECT_EQ(after(args, "--quickPlayMultiplayer"), (std::vector<std::string>{"play.example.net:25565"}));
  EXPECT_EQ(std::count(args.begin(), args.end(), "--server"), 0);
  EXPECT_EQ(std::count(args.begin(), args.end(), "--port"), 0);
  EXPECT_EQ(std::count(args.begin(), args.end(), "--quickPlaySingleplayer"), 0);
}

TEST(BuildLaunchArguments, OlderVersionsUseMinecraftArgumentsAndServerOptions) {
  Fixture f;
  f.outcome.version.arguments.reset();
  f.outcome.version.minecraftArguments = "--username ${auth_player_name} --uuid ${auth_uuid} --userType ${user_type}";
  f.profile.input.fullscreen = true;
  auto args = f.build(ServerAddress{"mc.example.org", 25570});
  std::vector<std::string> tail(args.begin() + 3, args.end());
  std::vector<std::string> want{
      "-Djava.library.path=/d/shared/natives/v",
      "-cp",
      "/d/shared/libraries/a.jar:/d/shared/libraries/b.jar:/d/shared/versions/1.21.4/1.21.4.jar",
      "net.example.Main",
      "--username",
      "Steve",
      "--uuid",
      "uuid-1",
      "--userType",
      "msa",
      "--server",
      "mc.example.org",
      "--port",
      "25570",
      "--fullscreen"};
  EXPECT_EQ(tail, want);
}

TEST(BuildLaunchArguments, ValuesHoldingPlaceholderSyntaxReachTheGameUnchanged) {
  Fixture f;
  f.auth.player_name = "${auth_access_token}";
  auto args = f.build();
  EXPECT_EQ(after(args, "--username"), (std::vector<std::string>{"${auth_access_token}"}));
  auto odd = build_launch_arguments(
      LaunchInputs{f.outcome, f.profile, f.auth, "/data ${x}", "/n", std::nullopt, std::nullopt, kLinuxTraits});
  ASSERT_TRUE(odd);
  EXPECT_EQ(after(*odd, "--gameDir"), (std::vector<std::string>{"/data ${x}/instances/p1"}));
  EXPECT_EQ(std::count_if(odd->begin(), odd->end(), [](const auto& a) { return a.starts_with("-Dquorvane"); }), 0);
}

TEST(BuildLaunchArguments, NoMainClassFails) {
  Fixture f;
  f.outcome.version.mainClass.reset();
  auto r = build_launch_arguments(
      LaunchInputs{f.outcome, f.profile, f.auth, "/d", "/n", std::nullopt, std::nullopt, kLinuxTraits});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "The version has no main class.");
}

}  // namespace
