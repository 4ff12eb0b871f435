#include "launch/launch.hpp"

#include <exception>
#include <new>

#include "core/app_state.hpp"
#include "core/checks.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "install/install.hpp"
#include "launch/arguments.hpp"
#include "launch/game.hpp"
#include "launch/launch_state.hpp"
#include "launch/natives.hpp"
#include "launch/presence.hpp"
#include "platform/process.hpp"

namespace qv {

namespace {

Result<Json> launch_steps(Runtime& rt, const std::string& id, const std::optional<std::string>& server_text,
                          std::stop_token stop) {
  std::optional<ServerAddress> server;
  if (server_text) {
    std::string trimmed = trim_unicode(*server_text);
    if (!trimmed.empty()) {
      server = parse_server_address(trimmed);
      if (!server) return fail_msg("\"" + trimmed + "\" is not a valid server address.");
    }
  }

  auto shared = rt.states.get<AppState>();
  auto launch = rt.states.get<LaunchState>();
  AppState& state = *shared;
  auto busy = acquire_busy(shared, id, BusyWith::Launch);
  if (!busy) return fail(busy.error());
  std::optional<BusyGuard> guard(std::move(*busy));

  Profile profile;
  {
    auto lock = state.profiles.lock();
    Profile* p = find_profile(*lock, id);
    if (!p) return fail_msg(kProfileNotFound);
    profile = *p;
  }
  Account account;
  {
    auto lock = state.accounts.lock();
    const Account* a = active_account(*lock);
    if (!a) return fail_msg("Sign in with your Microsoft account first.");
    account = *a;
  }

  ProgressReporter progress(rt.shell, id);
  progress.report("auth", "Signing in", 0, 0);
  if (!launch->access_token) return fail_msg("Your login has expired. Please sign in again.");
  auto signed_in = launch->access_token(rt, account, stop);
  if (!signed_in) return fail(signed_in.error());

  SettingsSnapshot snapshot = settings_snapshot(state);
  InstallContext ctx{snapshot, rt.endpoints, profile, progress, false, stop};
  auto outcome = install_profile(ctx);
  if (!outcome) return fail(outcome.error());

  auto recorded = record_profile_outcome(state, id, outcome->client_version, true);
  if (!recorded) return fail(recorded.error());

  progress.report("start", "Starting Minecraft", 0, 0);

  auto natives = natives_dir(state.data_dir, outcome->version.id);
  if (auto r = create_dir_all(natives); !r) return fail(r.error());
  if (auto r = extract_natives(natives, outcome->natives); !r) return fail(r.error());

  const Account& who = signed_in->account;
  LaunchAuth auth{who.name, who.uuid, who.xuid.value_or("0"), signed_in->access_token, launch->client_id};
  const std::string& token = auth.access_token;
  auto args = build_launch_arguments(
      LaunchInputs{*outcome, profile, auth, state.data_dir, natives, server, current_executable()});
  if (!args) return fail(args.error());

  auto work_dir = checked_instance_dir(state.data_dir, id);
  if (!work_dir) return fail(work_dir.error());
  if (auto r = create_dir_all(*work_dir); !r) return fail(r.error());

  LaunchBehavior behaviour = snapshot.settings.launchBehavior.value_or(LaunchBehavior::Hide);
  bool close = behaviour == LaunchBehavior::Close;
  auto child = spawn_child(ChildCommand{outcome->java, *args, *work_dir, !close});
  if (!child) return fail(java_start_error(child.error()));

  // From here on nothing fails: the game runs.
  std::string note = "> " + path_text(outcome->java);
  for (const auto& a : *args) note += " " + a;
  emit_game_log(rt.shell, id, mask_access_token(note, token));
  if (server) emit_game_log(rt.shell, id, "> Joining " + format_server_address(*server) + " once the game has loaded");

  auto kill = std::make_shared<KillChannel>();
  KillSender sender = close ? make_unwatched_kill_sender(child->pid) : make_kill_sender(kill);
  {
    // A sender that this replaces is dropped outside the lock.
    KillSender replaced;
    auto games = launch->running_games.lock();
    auto& slot = (*games)[id];
    replaced = std::move(slot);
    slot = std::move(sender);
  }
  guard.reset();

  emit_game_state(rt.shell, id, true, std::nullopt);
  launch->current_game.set(CurrentGame{id, profile.input.name, profile.input.mcVersion, unix_now()});
  refresh_presence(rt);

  if (close) {
    rt.tasks.spawn("launcher-exit", [&rt](std::stop_token s) { delayed_launcher_exit(rt, kCloseDelay, s); });
  } else {
    bool hide = behaviour == LaunchBehavior::Hide;
    if (hide && rt.shell.has_main_window()) (void)rt.shell.hide_main_window();
    int out_fd = child->out_fd, err_fd = child->err_fd;
    // Made before the readers start: a reader closes its end once its stream has ended.
    auto output = std::make_shared<OutputWatch>(out_fd, err_fd);
    rt.tasks.spawn("game-output:" + id,
                   [&rt, id, token, out_fd](std::stop_token s) { game_output_reader(rt, id, token, out_fd, s); });
    rt.tasks.spawn("game-output:" + id,
                   [&rt, id, token, err_fd](std::stop_token s) { game_output_reader(rt, id, token, err_fd, s); });
    WatchedGame watched{id, child->pid, kill, hide, std::move(output)};
    rt.tasks.spawn("game:" + id, [&rt, watched](std::stop_token s) { game_exit_waiter(rt, watched, s); });
  }
  return serialize_profile(*recorded);
}

}  // namespace

Result<Json> profile_launch(Runtime& rt, const std::string& id, const std::optional<std::string>& server,
                            std::stop_token stop) {
  // The page must get an answer whatever a library throws inside the launch.
  return answer_exceptions([&] { return launch_steps(rt, id, server, std::move(stop)); });
}

}  // namespace qv
