#include <gtest/gtest.h>

#include "core/settings.hpp"

using namespace qv;

namespace {
Settings read(const std::string& text) { return read_settings(Json::parse(text)); }
}  // namespace

TEST(Settings, DefaultsAndLaunchBehaviorFromOldFlag) {
  struct Case {
    const char* file;
    const char* behavior;
  };
  for (const auto& c :
       {Case{"{}", "hide"}, Case{R"({"hideOnLaunch": false})", "keep"}, Case{R"({"hideOnLaunch": true})", "hide"},
        Case{R"({"hideOnLaunch": false, "launchBehavior": "close"})", "close"},
        Case{R"({"hideOnLaunch": true, "launchBehavior": "keep"})", "keep"},
        Case{R"({"launchBehavior": null})", "hide"}}) {
    Settings s = normalize_settings(read(c.file));
    EXPECT_EQ(serialize_settings(s)["launchBehavior"], c.behavior) << c.file;
  }
  EXPECT_EQ(normalize_settings(read("{}")), normalize_settings(default_settings()));
}

TEST(Settings, NormalisesTextsAndChoices) {
  struct Case {
    const char* key;
    const char* in;
    const char* out;
  };
  for (const auto& c :
       {Case{"accent", "Blue", "violet"}, Case{"accent", "rose", "rose"}, Case{"accent", " blue", "violet"},
        Case{"holidayTheme", "ON", "auto"}, Case{"holidayTheme", "off", "off"},
        Case{"joinServer", "  Play.Example.NET:25565  ", "play.example.net"},
        Case{"joinServer", "example.net:25566", "example.net:25566"}, Case{"joinServer", "not an address", ""},
        Case{"joinServer", "   ", ""}, Case{"javaPath", "  /usr/bin/java \t", "/usr/bin/java"},
        Case{"javaPath", "   ", ""}}) {
    Json in = Json::object();
    in[c.key] = c.in;
    Settings s = normalize_settings(read_settings(in));
    EXPECT_EQ(serialize_settings(s)[c.key], c.out) << c.key << "=" << c.in;
  }
}

TEST(Settings, WrittenFormNeverHasOldFlagOrNullBehavior) {
  Json j = serialize_settings(normalize_settings(read(R"({"hideOnLaunch": false})")));
  EXPECT_FALSE(j.contains("hideOnLaunch"));
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"javaPath", "launchBehavior", "openLogOnLaunch", "animations", "accent",
                                            "holidayTheme", "discordRpc", "discordShowProfile", "discordWhilePlaying",
                                            "dailyReminder", "autoUpdateCheck", "skinAnimation", "joinServer"}));
}

TEST(Settings, RefusesWrongTypesAndUnknownBehaviorNames) {
  for (const char* bad : {R"({"launchBehavior": "minimize"})", R"({"accent": 3})", R"({"discordRpc": "true"})",
                          R"({"javaPath": null})", R"([])"}) {
    EXPECT_THROW(read(bad), JsonReadError) << bad;
  }
  try {
    read(R"({"launchBehavior": "minimize"})");
  } catch (const JsonReadError& e) {
    std::string msg = e.what();
    for (const char* name : {"keep", "hide", "close"}) EXPECT_NE(msg.find(name), std::string::npos) << msg;
  }
}
