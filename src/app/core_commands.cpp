#include "app/core_commands.hpp"

#include <array>
#include <system_error>

#include "auth/auth_state.hpp"
#include "auth/commands.hpp"
#include "auth/token_cache.hpp"
#include "core/checks.hpp"
#include "core/config.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "launch/presence.hpp"

namespace qv {

// ---- bootstrap ----

Json bootstrap_snapshot(AppState& state) {
  reload_accounts(state);
  auto profiles = state.profiles.lock();
  auto accounts = state.accounts.lock();
  Json j = Json::object();
  j["version"] = kVersion;
  j["dataDir"] = path_text(state.data_dir);
  {
    auto settings = state.settings.lock();
    j["settings"] = serialize_settings(*settings);
  }
  Json list = Json::array();
  for (const auto& p : profiles->profiles) list.push_back(serialize_profile(p));
  j["profiles"] = std::move(list);
  j["selected"] = profiles->selected ? Json(*profiles->selected) : Json(nullptr);
  j["accounts"] = serialize_accounts(accounts->accounts);
  j["activeAccount"] = accounts->active ? Json(*accounts->active) : Json(nullptr);
  j["defaults"] = serialize_profile_input(default_profile_input("New profile"));
  Json running = Json::array();
  if (state.games)
    for (auto& id : state.games->running_ids()) running.push_back(std::move(id));
  j["running"] = std::move(running);
  // Profiles with an install, launch or content install under way: a page that starts again
  // while one runs (its web process was replaced) shows them busy until they end.
  Json busy = Json::array();
  for (const auto& [id, what] : *state.busy.lock()) busy.push_back(id);
  j["busy"] = std::move(busy);
  return j;
}

namespace {

constexpr const char* kCloseGameBeforeDelete = "Close the game before deleting this profile.";

// ---- inline commands ----

Result<Json> save_settings(Runtime& rt, const Settings& input) {
  AppState& state = *rt.states.get<AppState>();
  Settings s = normalize_settings(input);
  if (auto r = write_settings(state.settings_path(), s); !r) return fail(r.error());
  state.settings.set(s);
  refresh_presence(rt);
  return serialize_settings(s);
}

Result<Json> open_url(Runtime& rt, const std::string& url) {
  if (url.size() < 8 || !url.starts_with("https://")) return fail_msg("Only https links can be opened.");
  if (auto r = rt.shell.open_url(url); !r) return fail_msg(r.error().display());
  return Json(nullptr);
}

Result<Json> open_data_folder(Runtime& rt) {
  if (auto r = rt.shell.open_path(path_text(rt.states.get<AppState>()->data_dir)); !r)
    return fail_msg(r.error().display());
  return Json(nullptr);
}

Result<Json> profile_open_folder(Runtime& rt, const std::string& id) {
  AppState& state = *rt.states.get<AppState>();
  {
    auto lock = state.profiles.lock();
    if (!find_profile(*lock, id)) return fail_msg(kProfileNotFound);
  }
  auto folder = checked_instance_dir(state.data_dir, id);
  if (!folder) return fail(folder.error());
  if (auto r = create_dir_all(*folder / "mods"); !r) return fail(r.error());
  if (auto r = rt.shell.open_path(path_text(*folder)); !r) return fail_msg(r.error().display());
  return Json(nullptr);
}

Result<Json> account_select(Runtime& rt, const std::string& uuid) {
  AppState& state = *rt.states.get<AppState>();
  reload_accounts(state);
  {
    auto lock = state.accounts.lock();
    bool found = false;
    for (const auto& a : lock->accounts)
      if (a.uuid == uuid) found = true;
    if (!found) return fail_msg("Account not found.");
    lock->active = uuid;
  }
  if (auto r = save_accounts(state); !r) return fail(r.error());
  return serialize_accounts_view(accounts_view(state));
}

Result<Json> profile_duplicate(Runtime& rt, const std::string& id) {
  AppState& state = *rt.states.get<AppState>();
  Profile copy;
  {
    auto lock = state.profiles.lock();
    Profile* src = find_profile(*lock, id);
    if (!src) return fail_msg(kProfileNotFound);
    ProfileInput input = src->input;
    input.name = utf8_prefix(src->input.name, 25) + " (copy)";
    copy = new_profile(std::move(input));
    lock->profiles.push_back(copy);
  }
  if (auto r = create_dir_all(instance_dir(state.data_dir, copy.id)); !r) return fail(r.error());
  if (auto r = save_profiles(state); !r) return fail(r.error());
  return serialize_profile(copy);
}

}  // namespace

// ---- profile commands ----

Result<ProfileInput> validate_profile_input(ProfileInput in) {
  in.name = trim_unicode(in.name);
  auto name_len = utf8_length(in.name);
  if (name_len == 0 || name_len > 32) return fail_msg("The profile name must be 1 to 32 characters long.");
  static constexpr std::string_view icons[] = {"violet", "blue", "cyan", "green", "amber", "rose", "slate"};
  if (std::find(std::begin(icons), std::end(icons), in.icon) == std::end(icons)) in.icon = "violet";
  in.mcVersion = trim_unicode(in.mcVersion);
  in.loaderVersion = trim_unicode(in.loaderVersion);
  in.fabricApiVersion = trim_unicode(in.fabricApiVersion);
  if (auto r = check_safe_name("Minecraft version", in.mcVersion); !r) return fail(r.error());
  if (auto r = check_safe_name("Fabric Loader version", in.loaderVersion); !r) return fail(r.error());
  if (auto r = check_safe_name("Fabric API version", in.fabricApiVersion); !r) return fail(r.error());
  if (in.memoryMb < 1024 || in.memoryMb > 65536) return fail_msg("Memory must be between 1024 and 65536 MB.");
  in.jvmArgs = trim_unicode(in.jvmArgs);
  if (in.jvmArgs.size() > 2000) return fail_msg("The JVM arguments are too long.");
  for (const auto& side : {in.width, in.height})
    if (side && (*side < 1 || *side > 16384)) return fail_msg("The window size must be between 1 and 16384.");
  if (in.width.has_value() != in.height.has_value()) return fail_msg("Set both width and height, or neither.");
  return in;
}

namespace {

Result<Json> profile_create(Runtime& rt, const ProfileInput& raw) {
  AppState& state = *rt.states.get<AppState>();
  auto input = validate_profile_input(raw);
  if (!input) return fail(input.error());
  Profile p = new_profile(std::move(*input));
  {
    auto lock = state.profiles.lock();
    lock->profiles.push_back(p);
    lock->selected = p.id;
  }
  if (auto r = create_dir_all(instance_dir(state.data_dir, p.id)); !r) return fail(r.error());
  if (auto r = save_profiles(state); !r) return fail(r.error());
  return serialize_profile(p);
}

Result<Json> profile_update(Runtime& rt, const std::string& id, const ProfileInput& raw) {
  AppState& state = *rt.states.get<AppState>();
  auto input = validate_profile_input(raw);
  if (!input) return fail(input.error());
  Profile copy;
  {
    auto lock = state.profiles.lock();
    Profile* p = find_profile(*lock, id);
    if (!p) return fail_msg(kProfileNotFound);
    // An install (or a start) of this profile records its outcome on the profile when it ends;
    // an edit meanwhile would have it record versions it never installed. Looked at under the
    // profiles lock, so a run either began before this (and refuses the edit) or reads the
    // edited profile.
    if (auto what = busy_with(state, id))
      return fail_msg(std::string(busy_doing_text(*what)) + " Wait until it has finished before editing the profile.");
    if (input->mcVersion != p->input.mcVersion || input->loaderVersion != p->input.loaderVersion ||
        input->fabricApiVersion != p->input.fabricApiVersion)
      p->installed = false;
    p->input = std::move(*input);
    copy = *p;
  }
  if (auto r = save_profiles(state); !r) return fail(r.error());
  return serialize_profile(copy);
}

Result<Json> profile_delete(Runtime& rt, const std::string& id, bool delete_files) {
  AppState& state = *rt.states.get<AppState>();
  // A game that runs or is being started must be closed first; an install is waited for.
  if (is_game_running(state, id)) return fail_msg(kCloseGameBeforeDelete);
  if (auto what = busy_with(state, id)) {
    if (*what == BusyWith::Launch) return fail_msg(std::string(busy_doing_text(*what)) + " " + kCloseGameBeforeDelete);
    return fail_msg(std::string(busy_doing_text(*what)) + " Wait until it has finished before deleting the profile.");
  }
  std::filesystem::path folder;
  {
    auto lock = state.profiles.lock();
    if (!find_profile(*lock, id)) return fail_msg(kProfileNotFound);
    if (delete_files) {
      // An id from profiles.json that is not one plain folder name never reaches the file
      // system: removing it could otherwise delete folders outside instances/.
      auto checked = checked_instance_dir(state.data_dir, id);
      if (!checked) return fail(checked.error());
      folder = std::move(*checked);
    }
    remove_profile_by_id(*lock, id);
    ensure_default_profile(*lock);
  }
  if (delete_files) {
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) {
      std::filesystem::remove_all(folder, ec);
      if (ec) return fail(io_error_from_errno(ec.value()));
    }
  }
  if (auto r = save_profiles(state); !r) return fail(r.error());
  return bootstrap_snapshot(state);
}

Result<Json> profile_select(Runtime& rt, const std::string& id) {
  AppState& state = *rt.states.get<AppState>();
  {
    auto lock = state.profiles.lock();
    if (!find_profile(*lock, id)) return fail_msg(kProfileNotFound);
    lock->selected = id;
  }
  if (auto r = save_profiles(state); !r) return fail(r.error());
  return Json(nullptr);
}

// ---- accounts ----

Result<Json> account_remove(Runtime& rt, const std::string& uuid) {
  // Answers at once: the secret store's work waits on a task of its own (a refresh of the
  // account may hold it for as long as its requests take).
  if (auto r = remove_account(rt, uuid); !r) return fail(r.error());
  return serialize_accounts_view(accounts_view(*rt.states.get<AppState>()));
}

using K = CommandKind;
constexpr std::array<Need, 2> kState = {need<AppState>("state")};

constexpr std::array kRows = std::to_array<CommandRow>({
    {"bootstrap", K::Sync, kState,
     [](CommandContext& c) -> Result<Json> {
       Json snapshot = bootstrap_snapshot(*c.rt.states.get<AppState>());
       // The page loads player heads itself, from the service this run is pointed at.
       snapshot["heads"] = c.rt.endpoints.heads;
       return snapshot;
     }},
    {"save_settings", K::Sync, kState,
     [](CommandContext& c) { return save_settings(c.rt, c.args.record("settings", read_settings)); }},
    {"open_url", K::Sync, {}, [](CommandContext& c) { return open_url(c.rt, c.args.string("url")); }},
    {"open_data_folder", K::Sync, kState, [](CommandContext& c) { return open_data_folder(c.rt); }},
    {"profile_create", K::Sync, kState,
     [](CommandContext& c) { return profile_create(c.rt, c.args.record("input", read_profile_input)); }},
    {"profile_update", K::Sync, kState,
     [](CommandContext& c) {
       auto id = c.args.string("id");
       return profile_update(c.rt, id, c.args.record("input", read_profile_input));
     }},
    {"profile_duplicate", K::Sync, kState,
     [](CommandContext& c) { return profile_duplicate(c.rt, c.args.string("id")); }},
    {"profile_delete", K::Sync, kState,
     [](CommandContext& c) {
       auto id = c.args.string("id");
       return profile_delete(c.rt, id, c.args.boolean("deleteFiles"));
     }},
    {"profile_select", K::Sync, kState, [](CommandContext& c) { return profile_select(c.rt, c.args.string("id")); }},
    {"profile_open_folder", K::Sync, kState,
     [](CommandContext& c) { return profile_open_folder(c.rt, c.args.string("id")); }},
    {"account_select", K::Sync, kState, [](CommandContext& c) { return account_select(c.rt, c.args.string("uuid")); }},
    {"account_remove", K::Sync, kState, [](CommandContext& c) { return account_remove(c.rt, c.args.string("uuid")); }},
});

}  // namespace

std::span<const CommandRow> core_command_rows() { return kRows; }

}  // namespace qv
