/*
 * Matches a call's command name against a fixed table and runs its handler with an ArgReader,
 * which takes typed arguments out of the call's JSON object. Any failure becomes the text answered
 * through the call's reply. invoke_handler runs Sync commands on the calling thread and hands
 * Async ones to app.tasks, moving the whole call into the task. run_call builds the answer from
 * either the handler's AppError (its display text) or an ArgFailure thrown while reading
 * arguments. Handlers that check managed states do so before reading any page argument, so an
 * unmanaged state is reported ahead of an argument error.
 */
#include "core/dispatcher.hpp"

#include <array>

#include "auth/commands.hpp"
#include "content/commands.hpp"
#include "core/commands.hpp"
#include "install/commands.hpp"
#include "launch/commands.hpp"
#include "online/commands.hpp"
#include "updater/commands.hpp"

namespace qv {

// For example, key "id", cmd "mods_list" and cause "missing required key id" give "invalid args
// `id` for command `mods_list`: missing required key id", with the cause text appended as it
// comes.
std::string invalid_args_text(std::string_view key, std::string_view cmd, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(cause);
}

// For example, "foo" gives "Command foo not found". The name is inserted without quotes.
std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {
// Throws rather than returns, so an accessor can stop a handler part-way. run_call catches the
// ArgFailure and answers with its text.
[[noreturn]] void not_managed(std::string_view key, std::string_view cmd) {
  throw ArgFailure{"state not managed for field `" + std::string(key) + "` on command `" + std::string(cmd) +
                   "`. You must call `.manage()` before using this command"};
}
}  // namespace

// Each accessor only checks that App holds the state and returns a reference to it. Handlers call
// these for the check alone, discard the result and reach the state through app.
AppState& ArgReader::state() {
  if (!app_.state) not_managed("state", call_.cmd);
  return *app_.state;
}
Friends& ArgReader::friends() {
  if (!app_.friends) not_managed("friends", call_.cmd);
  return *app_.friends;
}
Pending& ArgReader::pending() {
  if (!app_.pending) not_managed("pending", call_.cmd);
  return *app_.pending;
}

// With a bytes payload there are no keys, so every lookup fails with an argument error rather than
// counting the key as absent. When args is not an object (for example an array or null), every key
// counts as absent and null is returned.
const Json* ArgReader::find(std::string_view key) {
  if (call_.bytes_payload)
    throw ArgFailure{invalid_args_text(key, call_.cmd,
                                       "command " + call_.cmd + " expected a value for key " + std::string(key) +
                                           " but the IPC call used a bytes payload")};
  if (!call_.args.is_object()) return nullptr;
  auto it = call_.args.find(key);
  return it == call_.args.end() ? nullptr : &*it;
}

// Checks only that the key is present. A key mapped to JSON null counts as present and is passed
// on, so the reader decides whether null is acceptable.
const Json& ArgReader::value(std::string_view key) {
  const Json* v = find(key);
  if (!v)
    throw ArgFailure{
        invalid_args_text(key, call_.cmd, "command " + call_.cmd + " missing required key " + std::string(key))};
  return *v;
}

// Both go through record, so a value of the wrong type becomes an argument error. For example, 5
// under "url" gives "invalid args `url` for command `open_url`: invalid type: integer `5`,
// expected a string".
std::string ArgReader::string(std::string_view key) { return record(key, json_string); }
bool ArgReader::boolean(std::string_view key) { return record(key, json_bool); }

// Does not go through record, because record needs the key to be present. Here an absent key and
// JSON null both give nullopt, and only a value that is neither null nor a string fails.
std::optional<std::string> ArgReader::opt_string(std::string_view key) {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  try {
    return json_opt_string(*v);
  } catch (const JsonReadError& e) {
    throw ArgFailure{invalid_args_text(key, call_.cmd, e.what())};
  }
}

// Reads with json_usize, which accepts any non-negative integer up to the uint64 maximum. A
// negative number, a float or a string fails with an argument error.
std::uint64_t ArgReader::integer(std::string_view key) { return record(key, json_usize); }

namespace {

using S = CommandKind;
// Every lambda is captureless, so it converts to CommandInfo's plain function pointer. Arguments
// are read in statement order inside each lambda, so the first failing statement decides which
// error is reported.
constexpr std::array kCommands = std::to_array<CommandInfo>({
    {"bootstrap", S::Sync, [](App& app, ArgReader& a) { a.state(); return cmd_bootstrap(app); }},
    {"save_settings", S::Sync,
     [](App& app, ArgReader& a) {
       // The result is discarded; the call only throws when AppState is not managed.
       a.state();
       return cmd_save_settings(app, a.record("settings", read_settings));
     }},
    {"open_url", S::Sync, [](App& app, ArgReader& a) { return cmd_open_url(app, a.string("url")); }},
    {"open_data_folder", S::Sync, [](App& app, ArgReader& a) { a.state(); return cmd_open_data_folder(app); }},
    {"profile_create", S::Sync,
     [](App& app, ArgReader& a) {
       a.state();
       return cmd_profile_create(app, a.record("input", read_profile_input));
     }},
    {"profile_update", S::Sync,
     [](App& app, ArgReader& a) {
       a.state();
       // The id is read into a local first because function arguments are evaluated in unspecified
       // order. This way a call missing both keys always reports `id`, never `input`. The same
       // pattern holds in every handler below that takes two or more page arguments.
       auto id = a.string("id");
       return cmd_profile_update(app, id, a.record("input", read_profile_input));
     }},
    {"profile_duplicate", S::Sync,
     [](App& app, ArgReader& a) {
       a.state();
       return cmd_profile_duplicate(app, a.string("id"));
     }},
    {"profile_delete", S::Sync,
     [](App& app, ArgReader& a) {
       a.state();
       auto id = a.string("id");
       return cmd_profile_delete(app, id, a.boolean("deleteFiles"));
     }},
    {"profile_select", S::Sync,
     [](App& app, ArgReader& a) {
       a.state();
       return cmd_profile_select(app, a.string("id"));
     }},
    {"profile_open_folder", S::Sync,
     [](App& app, ArgReader& a) {
       a.state();
       return cmd_profile_open_folder(app, a.string("id"));
     }},
    {"account_select", S::Sync,
     [](App& app, ArgReader& a) {
       a.state();
       return cmd_account_select(app, a.string("uuid"));
     }},
    {"account_remove", S::Sync,
     [](App& app, ArgReader& a) {
       a.state();
       return cmd_account_remove(app, a.string("uuid"));
     }},
    {"profile_install", S::Async,
     [](App& app, ArgReader& a) {
       a.state();
       auto id = a.string("id");
       return profile_install(app, id, a.boolean("repair"));
     }},
    {"login_start", S::Async, [](App& app, ArgReader& a) { a.state(); return login_start(app); }},
    {"login_finish", S::Async,
     [](App& app, ArgReader& a) {
       a.state();
       return login_finish(app, a.record("code", read_device_code));
     }},
    {"login_popup", S::Async,
     [](App& app, ArgReader& a) {
       a.state();
       return login_popup(app, a.record("bounds", read_bounds));
     }},
    {"login_popup_bounds", S::Sync,
     [](App& app, ArgReader& a) {
       a.state();
       return cmd_login_popup_bounds(app, a.record("bounds", read_bounds));
     }},
    {"login_cancel", S::Sync, [](App& app, ArgReader& a) { a.state(); return login_cancel(app); }},
    {"profile_launch", S::Async,
     [](App& app, ArgReader& a) {
       a.state();
       auto id = a.string("id");
       return profile_launch(app, id, a.opt_string("server"));
     }},
    {"game_kill", S::Sync,
     [](App& app, ArgReader& a) {
       a.state();
       return game_kill(app, a.string("id"));
     }},
    {"mods_list", S::Sync,
     [](App& app, ArgReader& a) {
       a.state();
       return mods_list(app, a.string("id"));
     }},
    {"mods_search", S::Async,
     [](App& app, ArgReader& a) {
       a.state();
       auto id = a.string("id");
       auto query = a.string("query");
       return mods_search(app, id, query, a.integer("offset"));
     }},
    {"mods_install", S::Async,
     [](App& app, ArgReader& a) {
       a.state();
       auto id = a.string("id");
       return mods_install(app, id, a.string("projectId"));
     }},
    {"mods_updates", S::Async,
     [](App& app, ArgReader& a) {
       a.state();
       return mods_updates(app, a.string("id"));
     }},
    {"mods_set_enabled", S::Sync,
     [](App& app, ArgReader& a) {
       a.state();
       auto id = a.string("id");
       auto file = a.string("file");
       return mods_set_enabled(app, id, file, a.boolean("enabled"));
     }},
    {"mods_remove", S::Sync,
     [](App& app, ArgReader& a) {
       a.state();
       auto id = a.string("id");
       return mods_remove(app, id, a.string("file"));
     }},
    {"mods_open_folder", S::Sync,
     [](App& app, ArgReader& a) {
       a.state();
       return mods_open_folder(app, a.string("id"));
     }},
    {"packs_list", S::Sync,
     [](App& app, ArgReader& a) {
       a.state();
       return packs_list(app, a.string("id"));
     }},
    {"packs_search", S::Async,
     [](App& app, ArgReader& a) {
       a.state();
       auto id = a.string("id");
       // value checks presence only, so any JSON shape, null included, is handed on by reference.
       // The reference points into call_.args, which lives as long as the Call that run_call
       // holds.
       const Json& filters = a.value("filters");
       return packs_search(app, id, filters, a.integer("offset"));
     }},
    {"packs_install", S::Async,
     [](App& app, ArgReader& a) {
       a.state();
       auto id = a.string("id");
       return packs_install(app, id, a.string("projectId"));
     }},
    {"packs_updates", S::Async,
     [](App& app, ArgReader& a) {
       a.state();
       return packs_updates(app, a.string("id"));
     }},
    {"packs_set_active", S::Sync,
     [](App& app, ArgReader& a) {
       a.state();
       auto id = a.string("id");
       auto file = a.string("file");
       return packs_set_active(app, id, file, a.boolean("active"));
     }},
    {"packs_remove", S::Sync,
     [](App& app, ArgReader& a) {
       a.state();
       auto id = a.string("id");
       return packs_remove(app, id, a.string("file"));
     }},
    {"packs_open_folder", S::Sync,
     [](App& app, ArgReader& a) {
       a.state();
       return packs_open_folder(app, a.string("id"));
     }},
    {"news", S::Async, [](App& app, ArgReader& a) { a.state(); return news(app); }},
    {"status", S::Async, [](App& app, ArgReader& a) { a.state(); return status(app); }},
    {"cosmetics_catalog", S::Async, [](App& app, ArgReader& a) { a.state(); return cosmetics_catalog(app); }},
    {"partner_servers", S::Async, [](App& app, ArgReader& a) { a.state(); return partner_servers(app); }},
    {"me", S::Async,
     [](App& app, ArgReader& a) {
       // These handlers need both AppState and Friends to be managed. When both are missing,
       // state() runs first, so the error names "state".
       a.state();
       a.friends();
       return me(app);
     }},
    {"daily_status", S::Async,
     [](App& app, ArgReader& a) {
       a.state();
       a.friends();
       return daily_status(app);
     }},
    {"daily_claim", S::Async,
     [](App& app, ArgReader& a) {
       a.state();
       a.friends();
       return daily_claim(app);
     }},
    {"cosmetic_equip", S::Async,
     [](App& app, ArgReader& a) {
       a.state();
       a.friends();
       auto slot = a.string("slot");
       return cosmetic_equip(app, slot, a.opt_string("cosmeticId"));
     }},
    {"cosmetic_buy", S::Async,
     [](App& app, ArgReader& a) {
       a.state();
       a.friends();
       return cosmetic_buy(app, a.string("cosmeticId"));
     }},
    {"friends_list", S::Async,
     [](App& app, ArgReader& a) {
       a.state();
       a.friends();
       return friends_list(app);
     }},
    {"friends_request", S::Async,
     [](App& app, ArgReader& a) {
       a.state();
       a.friends();
       return friends_request(app, a.string("username"));
     }},
    {"friends_action", S::Async,
     [](App& app, ArgReader& a) {
       a.state();
       a.friends();
       auto kind = a.string("kind");
       return friends_action(app, kind, a.string("uuid"));
     }},
    {"launcher_update_check", S::Async,
     [](App& app, ArgReader& a) {
       // Checks only Pending, so this command runs even when AppState is not managed.
       a.pending();
       return launcher_update_check(app);
     }},
    {"launcher_update_install", S::Async,
     [](App& app, ArgReader& a) {
       a.state();
       a.pending();
       return launcher_update_install(app);
     }},
});

// Ties the table to exactly 48 entries, so adding or removing a command also means changing this
// count.
static_assert(kCommands.size() == 48);

// ArgReader keeps references to app and call, and both outlive it here. A handler's AppError
// becomes its display text; for example, an Http error "timeout" is answered as "Network error:
// timeout". Only ArgFailure is caught here.
void run_call(App& app, const CommandInfo& info, const Call& call) {
  std::expected<Json, std::string> answer;
  try {
    ArgReader args(app, call);
    auto r = info.run(app, args);
    if (r) answer = std::move(*r);
    else answer = std::unexpected(r.error().display());
  } catch (const ArgFailure& f) {
    answer = std::unexpected(f.text);
  }
  // The reply is called at most once per call, and not at all when it is empty.
  if (call.reply) call.reply(std::move(answer));
}

}  // namespace

// The length check rejects names that cannot be in the table, since the shortest is "me" (2
// characters) and the longest is "launcher_update_install" (23 characters). The scan then compares
// sizes before contents. Everything works on string_views, so nothing is allocated.
const CommandInfo* find_command(std::string_view name) {
  if (name.size() < 2 || name.size() > 23) return nullptr;
  for (const auto& c : kCommands)
    if (c.name.size() == name.size() && c.name == name) return &c;
  return nullptr;
}

std::span<const CommandInfo> all_commands() { return kCommands; }

// Takes the Call by value so that the Async branch can move it into the task. An unknown name
// returns false and leaves the reply untouched.
bool invoke_handler(App& app, Call call) {
  const CommandInfo* info = find_command(call.cmd);
  if (!info) return false;
  // A Sync command is answered before this function returns. For an Async command the task
  // captures app by reference and info as a pointer into the static table, so App must outlive
  // every spawned task.
  if (info->kind == CommandKind::Sync) {
    run_call(app, *info, call);
  } else {
    // The whole call moves into the task; its arguments are read there, not on the main thread.
    app.tasks.spawn([&app, info, call = std::move(call)] { run_call(app, *info, call); });
  }
  return true;
}

}  // namespace qv
