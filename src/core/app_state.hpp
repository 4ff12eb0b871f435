#pragma once
// The one record of shared native state, the busy guard and the settings snapshot.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/accounts.hpp"
#include "core/guarded.hpp"
#include "core/profiles.hpp"
#include "core/settings.hpp"
#include "net/http.hpp"

namespace qv {

// A Minecraft access token kept in memory only.
struct CachedToken {
  std::string access_token;
  std::chrono::system_clock::time_point expires_at;
};

// The open sign-in view and the sender that receives its authorization code or failure.
struct PendingLogin {
  std::string label;
  std::function<void(Result<std::string>)> sender;
};

struct CurrentGame {
  std::string profile_id;
  std::string profile_name;
  std::string mc_version;
  std::int64_t started_at = 0;
};

// Ends a running game; taken out of RunningGames and called by game_kill, dropped on exit.
using KillSender = std::function<void()>;

struct AppState {
  // Fixed at start-up.
  std::filesystem::path data_dir;
  HttpClient http;
  std::int64_t started_at = 0;

  Guarded<Settings> settings;
  Guarded<ProfileStore> profiles;
  Guarded<AccountStore> accounts;
  Guarded<std::map<std::string, CachedToken>> tokens;
  Guarded<std::optional<PendingLogin>> pending_login;
  Guarded<std::optional<std::string>> login_webview;
  Guarded<std::set<std::string>> busy;
  Guarded<std::map<std::string, KillSender>> running_games;
  Guarded<std::optional<CurrentGame>> current_game;
  std::atomic<bool> login_cancel_flag{false};

  std::filesystem::path settings_path() const { return data_dir / "settings.json"; }
  std::filesystem::path profiles_path() const { return data_dir / "profiles.json"; }
  std::filesystem::path accounts_path() const { return data_dir / "accounts.json"; }
};

// Holds a profile id in the busy set until destroyed.
class BusyGuard {
 public:
  BusyGuard(std::shared_ptr<AppState> state, std::string id) : state_(std::move(state)), id_(std::move(id)) {}
  BusyGuard(BusyGuard&& o) noexcept : state_(std::move(o.state_)), id_(std::move(o.id_)) {}
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  BusyGuard& operator=(BusyGuard&&) = delete;
  ~BusyGuard();
  const std::string& id() const { return id_; }

 private:
  std::shared_ptr<AppState> state_;
  std::string id_;
};

Result<BusyGuard> acquire_busy(const std::shared_ptr<AppState>& state, const std::string& id);
bool is_game_running(AppState& state, const std::string& id);
bool is_busy(AppState& state, const std::string& id);

struct SettingsSnapshot {
  std::filesystem::path data_dir;
  Settings settings;
  HttpClient http;
};
SettingsSnapshot settings_snapshot(AppState& state);

// Store operations on AppState.
Status save_profiles(AppState& state);
Status save_accounts(AppState& state);
void reload_accounts(AppState& state);
AccountsView accounts_view(AppState& state);
// Records a finished install (stamp false) or launch (stamp true); answers the updated profile.
Result<Profile> record_profile_outcome(AppState& state, const std::string& id,
                                       const std::optional<std::string>& version, bool stamp);
// The profile's instance folder and Minecraft version ("Profile not found.").
Result<std::pair<std::filesystem::path, std::string>> profile_dir_and_version(AppState& state, const std::string& id);

inline constexpr const char* kProfileNotFound = "Profile not found.";

}  // namespace qv
