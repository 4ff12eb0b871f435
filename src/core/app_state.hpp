#pragma once
// The one record of shared native state, the busy guard and the settings snapshot.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/accounts.hpp"
#include "core/guarded.hpp"
#include "core/profiles.hpp"
#include "core/settings.hpp"

namespace qv {

class HttpClient;  // the shared transport (net); core holds it without knowing it

// What holds a profile busy: a refusal of another operation on it says which.
enum class BusyWith { Install, Launch, ModInstall, PackInstall };

// What the shared state must know of running games. Launch keeps them, but the busy guard,
// the bootstrap snapshot and profile deletion ask; the application connects the two.
class RunningGamesView {
 public:
  virtual ~RunningGamesView() = default;
  virtual bool is_running(const std::string& profile_id) = 0;
  // Profile ids with a running game, in id order.
  virtual std::vector<std::string> running_ids() = 0;
};

// Locks that nest are always taken in this order, never the reverse:
//   the backend session (held across one authenticated request), then profiles, then
//   accounts, then settings, then a subsystem's own state (running games, the token cache),
//   then busy.
// The bootstrap snapshot takes the first four at once.
struct AppState {
  // Fixed at start-up.
  std::filesystem::path data_dir;
  std::shared_ptr<const HttpClient> http;
  std::int64_t started_at = 0;

  Guarded<Settings> settings;
  Guarded<ProfileStore> profiles;
  Guarded<AccountStore> accounts;
  Guarded<std::map<std::string, BusyWith>> busy;  // by profile id
  // Set once at setup, before any command runs.
  std::shared_ptr<RunningGamesView> games;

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

// The answer to an install or a start of a profile that an install or a start holds.
inline constexpr const char* kBusyText = "This profile is already being installed or started.";
// Holds the profile busy with `what`; refused while its game runs or anything holds it.
Result<BusyGuard> acquire_busy(const std::shared_ptr<AppState>& state, const std::string& id, BusyWith what);
bool is_game_running(AppState& state, const std::string& id);
bool is_busy(AppState& state, const std::string& id);
// What holds the profile busy, if anything.
std::optional<BusyWith> busy_with(AppState& state, const std::string& id);
// What is happening to a profile held busy, as one sentence: "This profile is being installed.", ...
const char* busy_doing_text(BusyWith what);

struct SettingsSnapshot {
  std::filesystem::path data_dir;
  Settings settings;
  std::shared_ptr<const HttpClient> http;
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
