#include <exception>
#include <filesystem>
#include <new>

#include "core/checks.hpp"
#include "install/client.hpp"
#include "install/commands.hpp"
#include "install/install.hpp"

namespace qv {

Result<InstallOutcome> install_profile(const InstallContext& ctx) {
  const ProfileInput& in = ctx.profile.input;
  if (auto r = check_safe_name("Minecraft version", in.mcVersion); !r) return fail(r.error());
  if (auto r = check_safe_name("Fabric Loader version", in.loaderVersion); !r) return fail(r.error());

  auto sources = stage_version(ctx);
  if (!sources) return fail(sources.error());
  auto libraries = stage_libraries(ctx, *sources);
  if (!libraries) return fail(libraries.error());
  auto asset_index = stage_assets(ctx, libraries->merged);
  if (!asset_index) return fail(asset_index.error());
  auto java = stage_java(ctx, libraries->merged);
  if (!java) return fail(java.error());
  // A start with its jars in place asks Modrinth and the download server side by side, each
  // briefly: a silent network then costs one short wait, not two long ones.
  auto client_list = start_quick_client_list_check(ctx);
  if (auto r = stage_mods(ctx); !r) return fail(r.error());
  auto client_version = stage_quorvane(ctx, std::move(client_list));
  if (!client_version) return fail(client_version.error());

  ctx.progress.report("done", "Ready");
  return InstallOutcome{std::move(libraries->merged),
                        std::move(libraries->client_jar),
                        std::move(libraries->classpath),
                        std::move(libraries->natives),
                        std::move(*java),
                        std::move(*asset_index),
                        std::move(*client_version)};
}

namespace {

// A run must answer the page whatever happens inside it; an exception from a library
// (a file-system call, an allocation) becomes the run's error instead of ending the process.
Result<InstallOutcome> run_guarded(const InstallContext& ctx) {
  return answer_exceptions([&] { return install_profile(ctx); });
}

}  // namespace

Result<Json> profile_install(Runtime& rt, const std::string& id, bool repair, std::stop_token stop) {
  auto shared = rt.states.get<AppState>();
  // Held for the whole run and released on every way out, last of all.
  auto guard = acquire_busy(shared, id, BusyWith::Install);
  if (!guard) return fail(guard.error());
  AppState& state = *shared;

  Profile profile;
  {
    auto lock = state.profiles.lock();
    Profile* p = find_profile(*lock, id);
    if (!p) return fail_msg(kProfileNotFound);
    profile = *p;
  }
  SettingsSnapshot snapshot = settings_snapshot(state);
  ProgressReporter progress(rt.shell, id);
  InstallContext ctx{snapshot, rt.endpoints, profile, progress, repair, std::move(stop)};

  auto outcome = run_guarded(ctx);
  if (!outcome) return fail(outcome.error());
  auto recorded = record_profile_outcome(state, id, outcome->client_version, false);
  if (!recorded) return fail(recorded.error());
  return serialize_profile(*recorded);
}

}  // namespace qv
