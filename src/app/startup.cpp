#include "app/startup.hpp"

#include <algorithm>

#include "auth/auth_state.hpp"
#include "auth/commands.hpp"
#include "auth/identity.hpp"
#include "auth/token_cache.hpp"
#include "core/checks.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/store.hpp"
#include "launch/launch_state.hpp"
#include "launch/presence.hpp"
#include "net/http.hpp"
#include "online/session.hpp"
#include "platform/platform.hpp"
#include "updater/update_slot.hpp"

namespace qv {

namespace {

// The one hook through which the game start and the backend session get an account's
// Minecraft token: the sign-in's cache, refreshed when it has run out.
Result<SignedInAccount> sign_in_access_token(Runtime& rt, const Account& account, std::stop_token stop) {
  auto r = valid_access_token(rt, account, std::move(stop));
  if (!r) return fail(r.error());
  return SignedInAccount{std::move(r->first), std::move(r->second)};
}

}  // namespace

void register_early_states(App& app) {
  app.states.manage(std::make_shared<LauncherUpdateSlot>());
  auto session_slot = std::make_shared<BackendSessionSlot>();
  // The backend handshake takes the account's Minecraft token from the sign-in.
  session_slot->access_token = sign_in_access_token;
  app.states.manage(std::move(session_slot));
}

void shutdown(App& app) {
  // Long enough for a download to notice its stop; a task still blocked after it is left
  // to the end of the process.
  app.tasks.stop_all(std::chrono::seconds(3));
  if (auto presence = app.states.find<PresenceSender>()) presence->close();
}

std::string fatal_setup_text(const AppError& e) {
  return "error while running Quorvane Launcher: Failed to setup app: " + e.display();
}

Status setup_hook(App& app) {
  auto base = roaming_data_dir();
  if (!base) return fail_msg("The user data folder could not be determined (set HOME or XDG_DATA_HOME).");
  std::filesystem::path data_dir = *base / kIdentifier;
  if (auto r = create_dir_all(data_dir); !r) return r;

  Settings settings = normalize_settings(load_settings_file(data_dir / "settings.json").value_or(default_settings()));

  auto profiles_path = data_dir / "profiles.json";
  // A profiles.json that exists but cannot be read would be replaced by the default store:
  // it is moved aside first so nothing is lost.
  quarantine_if_unreadable(profiles_path);
  ProfileStore profiles = load_profile_store(profiles_path).value_or(ProfileStore{});
  ensure_default_profile(profiles);
  // Written only when it changed: an unchanged store needs no disk space, so a full disk
  // does not keep the launcher from starting.
  if (auto r = write_store_if_changed(profiles_path, serialize_profile_store(profiles)); !r) return r;

  AccountStore accounts = load_account_store(data_dir / "accounts.json").value_or(AccountStore{});

  HttpOptions http_options;
  http_options.user_agent = kUserAgent;
  auto http = HttpClient::create(http_options);
  if (!http) return fail(http.error());

  auto state = std::make_shared<AppState>();
  state->data_dir = data_dir;
  state->http = std::make_shared<const HttpClient>(std::move(*http));
  state->started_at = unix_now();
  state->settings.set(std::move(settings));
  state->profiles.set(std::move(profiles));
  state->accounts.set(std::move(accounts));
  auto launch = std::make_shared<LaunchState>();
  // The game signs in with the account's Minecraft token from the sign-in's cache.
  launch->access_token = sign_in_access_token;
  launch->client_id = std::string(OAUTH_CLIENT_ID);
  state->games = launch;
  app.states.manage(std::make_shared<AuthState>());
  app.states.manage(launch);
  app.states.manage(state);

  if (std::ranges::find(app.args, std::string("--add-account")) != app.args.end()) {
    app.tasks.spawn("sign-in", [&app](std::stop_token stop) { add_account_task(app, std::move(stop)); });
    return {};
  }

  app.states.manage(start_presence_thread());
  refresh_presence(app);
  if (!app.shell.has_main_window()) return {};
  return app.shell.show_main_window();
}

}  // namespace qv
