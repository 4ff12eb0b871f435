#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <new>
#include <set>
#include <stdexcept>
#include <system_error>

#include "app/dispatcher.hpp"
#include "support/test_app.hpp"

using namespace qv;
using qvtest::TestApp;

TEST(Dispatcher, KnowsExactly48NamesWithTheirKinds) {
  auto all = all_commands();
  ASSERT_EQ(all.size(), 48u);
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& c : all) {
    names.insert(c.name);
    sync += c.kind == CommandKind::Sync;
  }
  EXPECT_EQ(names.size(), 48u);
  EXPECT_EQ(sync, 23);
  for (const char* async_name : {"profile_install", "profile_launch", "login_popup", "launcher_update_check", "news"})
    EXPECT_EQ(find_command(async_name)->kind, CommandKind::Async) << async_name;
  for (const char* sync_name : {"bootstrap", "game_kill", "login_cancel", "packs_list", "login_popup_bounds"})
    EXPECT_EQ(find_command(sync_name)->kind, CommandKind::Sync) << sync_name;
}

TEST(Dispatcher, MatchesWholeCaseSensitiveNamesOnly) {
  EXPECT_NE(find_command("bootstrap"), nullptr);
  EXPECT_NE(find_command("me"), nullptr);
  EXPECT_NE(find_command("launcher_update_install"), nullptr);  // 23 bytes, the longest
  for (const char* miss : {"Bootstrap", "bootstrap ", "boot", "m", "", "aaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaaaaa",
                           "launcher_update_install_", "plugin:event|listen"})
    EXPECT_EQ(find_command(miss), nullptr) << miss;
}

TEST(Dispatcher, UnknownNameIsLeftToTheShell) {
  TestApp t;
  ASSERT_TRUE(t.setup());
  bool answered = false;
  Call c;
  c.cmd = "Bootstrap";
  c.reply = [&](auto) { answered = true; };
  EXPECT_FALSE(invoke_handler(*t.app, std::move(c)));
  EXPECT_FALSE(answered);
  EXPECT_EQ(t.call("Bootstrap").error(), "Command Bootstrap not found");
}

TEST(Dispatcher, ArgumentFailuresNameKeyCommandAndCause) {
  TestApp t;
  ASSERT_TRUE(t.setup());
  struct Case {
    const char* cmd;
    Json args;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"profile_select", Json::object(),
       "invalid args `id` for command `profile_select`: command profile_select missing required key id"},
      {"profile_delete", Json{{"id", "x"}, {"deleteFiles", "true"}},
       "invalid args `deleteFiles` for command `profile_delete`: invalid type: string \"true\", expected a boolean"},
      {"profile_select", Json{{"id", 5}},
       "invalid args `id` for command `profile_select`: invalid type: integer `5`, expected a string"},
      {"mods_search", Json{{"id", "x"}, {"query", "q"}, {"offset", -1}},
       "invalid args `offset` for command `mods_search`: invalid value: integer `-1`, expected usize"},
      {"mods_search", Json{{"id", "x"}, {"query", "q"}, {"offset", 1.5}},
       "invalid args `offset` for command `mods_search`: invalid type: floating point `1.5`, expected usize"},
      {"profile_launch", Json{{"id", "x"}, {"server", 7}},
       "invalid args `server` for command `profile_launch`: invalid type: integer `7`, expected a string"},
      {"login_popup_bounds", Json{{"bounds", Json{{"x", 1}, {"y", 2}, {"width", 3}}}},
       "invalid args `bounds` for command `login_popup_bounds`: missing field `height`"},
      {"profile_install", Json{{"id", "x"}},
       "invalid args `repair` for command `profile_install`: command profile_install missing required key repair"},
      {"profile_create", Json{{"input", Json{{"name", "x"}}}},
       "invalid args `input` for command `profile_create`: missing field `icon`"},
  };
  for (const auto& c : cases) {
    auto r = t.call(c.cmd, c.args);
    ASSERT_FALSE(r) << c.cmd;
    EXPECT_EQ(r.error(), c.expected);
  }
}

TEST(Dispatcher, BytesPayloadAndUnmanagedState) {
  TestApp t;
  Call c;
  c.cmd = "bootstrap";
  std::string answer;
  c.reply = [&](std::expected<Json, std::string> a) { answer = a ? "ok" : a.error(); };
  ASSERT_TRUE(invoke_handler(*t.app, c));  // before the setup hook: no AppState yet
  EXPECT_EQ(answer,
            "state not managed for field `state` on command `bootstrap`. You must call `.manage()` before using this "
            "command");

  ASSERT_TRUE(t.setup());
  c.cmd = "profile_select";
  c.bytes_payload = true;
  ASSERT_TRUE(invoke_handler(*t.app, c));
  EXPECT_EQ(answer,
            "invalid args `id` for command `profile_select`: command profile_select expected a value for key id but "
            "the IPC call used a bytes payload");
}

TEST(Dispatcher, OptionalArgumentsAndExtraKeys) {
  TestApp t;
  ASSERT_TRUE(t.setup());
  // Absent and null optional strings reach the body (which answers for itself); extra keys are ignored.
  for (const Json& args : {Json{{"id", "x"}}, Json{{"id", "x"}, {"server", nullptr}}})
    EXPECT_EQ(t.call("profile_launch", args).error().find("invalid args"), std::string::npos);
  for (const Json& args : {Json{{"slot", "cape"}}, Json{{"slot", "cape"}, {"cosmeticId", nullptr}}})
    EXPECT_EQ(t.call("cosmetic_equip", args).error().find("invalid args"), std::string::npos);
  auto r = t.call("bootstrap", Json{{"state", "from the page"}, {"unused", 1}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["version"], "1.1.8");
}

// A body that throws, on the main thread or in its task, answers its call with a short text;
// the process and the other commands go on.
TEST(Dispatcher, ExceptionsBecomeTheCallsAnswer) {
  TestApp t;
  ASSERT_TRUE(t.setup());
  struct Case {
    CommandRow row;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {{"throws_sync",
        CommandKind::Sync,
        {},
        [](CommandContext&) -> Result<Json> { throw std::runtime_error("boom"); }},
       kInternalErrorText},
      {{"throws_async",
        CommandKind::Async,
        {},
        [](CommandContext&) -> Result<Json> { throw std::runtime_error("task boom"); }},
       kInternalErrorText},
      {{"alloc_async", CommandKind::Async, {}, [](CommandContext&) -> Result<Json> { throw std::bad_alloc(); }},
       "Out of memory."},
      {{"int_async", CommandKind::Async, {}, [](CommandContext&) -> Result<Json> { throw 7; }}, kInternalErrorText},
      {{"int_sync", CommandKind::Sync, {}, [](CommandContext&) -> Result<Json> { throw 7; }}, kInternalErrorText},
      // Thrown after an argument was read, from inside the body's own work.
      {{"json_async",
        CommandKind::Async,
        {},
        [](CommandContext& c) -> Result<Json> {
          auto text = c.args.string("text");
          return Json::parse(text);
        }},
       kInternalErrorText},
      {{"fs_async",
        CommandKind::Async,
        {},
        [](CommandContext&) -> Result<Json> {
          throw std::filesystem::filesystem_error("x", std::make_error_code(std::errc::permission_denied));
        }},
       "File error: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    std::promise<std::expected<Json, std::string>> answer;
    auto future = answer.get_future();
    Call call;
    call.cmd = std::string(c.row.name);
    call.args = Json{{"text", "{not json"}};
    call.reply = [&answer](std::expected<Json, std::string> a) { answer.set_value(std::move(a)); };
    run_command(*t.app, c.row, std::move(call));
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.row.name;
    auto r = future.get();
    ASSERT_FALSE(r) << c.row.name;
    EXPECT_EQ(r.error(), c.expected) << c.row.name;
    // The task has ended (it answered and returned) and the launcher still answers.
    t.app->tasks.wait_idle();
    EXPECT_TRUE(t.call("bootstrap")) << c.row.name;
  }
}
