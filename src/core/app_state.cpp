#include "core/app_state.hpp"

#include "core/clock.hpp"
#include "core/store.hpp"

namespace qv {

BusyGuard::~BusyGuard() {
  if (state_) state_->busy.lock()->erase(id_);
}

bool is_game_running(AppState& state, const std::string& id) { return state.games && state.games->is_running(id); }
bool is_busy(AppState& state, const std::string& id) { return state.busy.lock()->contains(id); }

std::optional<BusyWith> busy_with(AppState& state, const std::string& id) {
  auto busy = state.busy.lock();
  auto it = busy->find(id);
  if (it == busy->end()) return std::nullopt;
  return it->second;
}

const char* busy_doing_text(BusyWith what) {
  switch (what) {
    case BusyWith::Install:
      return "This profile is being installed.";
    case BusyWith::Launch:
      return "This profile's game is being started.";
    case BusyWith::ModInstall:
      return "A mod is being installed in this profile.";
    case BusyWith::PackInstall:
      return "A resource pack is being installed in this profile.";
  }
  return "This profile is busy.";
}

Result<BusyGuard> acquire_busy(const std::shared_ptr<AppState>& state, const std::string& id, BusyWith what) {
  if (is_game_running(*state, id)) return fail_msg("This profile is already running.");
  BusyWith holder;
  {
    auto busy = state->busy.lock();
    auto [it, inserted] = busy->emplace(id, what);
    if (inserted) return BusyGuard(state, id);
    holder = it->second;
  }
  // An install or a start in the way keeps the familiar answer; a mod or pack install says so.
  if (holder == BusyWith::Install || holder == BusyWith::Launch) return fail_msg(kBusyText);
  return fail_msg(std::string(busy_doing_text(holder)) + " Wait until it has finished.");
}

SettingsSnapshot settings_snapshot(AppState& state) {
  return SettingsSnapshot{state.data_dir, state.settings.copy(), state.http};
}

Status save_profiles(AppState& state) {
  auto lock = state.profiles.lock();
  return write_profile_store(state.profiles_path(), *lock);
}

Status save_accounts(AppState& state) {
  auto lock = state.accounts.lock();
  return write_store(state.accounts_path(), serialize_account_store(*lock));
}

void reload_accounts(AppState& state) {
  if (auto store = load_account_store(state.accounts_path())) state.accounts.set(std::move(*store));
}

AccountsView accounts_view(AppState& state) {
  auto lock = state.accounts.lock();
  return AccountsView{lock->accounts, lock->active};
}

Result<Profile> record_profile_outcome(AppState& state, const std::string& id,
                                       const std::optional<std::string>& version, bool stamp) {
  Profile copy;
  {
    auto lock = state.profiles.lock();
    Profile* p = find_profile(*lock, id);
    if (!p) return fail_msg(kProfileNotFound);
    p->installed = true;
    p->quorvaneVersion = version;
    if (stamp) p->lastPlayed = rfc3339_now();
    copy = *p;
  }
  if (auto r = save_profiles(state); !r) return fail(r.error());
  return copy;
}

Result<std::pair<std::filesystem::path, std::string>> profile_dir_and_version(AppState& state, const std::string& id) {
  std::string version;
  {
    auto lock = state.profiles.lock();
    Profile* p = find_profile(*lock, id);
    if (!p) return fail_msg(kProfileNotFound);
    version = p->input.mcVersion;
  }
  auto dir = checked_instance_dir(state.data_dir, id);
  if (!dir) return fail(dir.error());
  return std::make_pair(std::move(*dir), version);
}

}  // namespace qv
