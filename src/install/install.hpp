#pragma once
// The install pipeline: what its stages share for one run, what it hands to a game start,
// and the stage entry points in the order the pipeline runs them.
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/endpoints.hpp"
#include "install/progress.hpp"
#include "install/version_json.hpp"

namespace qv {

// Borrowed by every stage for one run; nothing here is an AppState lock.
struct InstallContext {
  const SettingsSnapshot& snapshot;  // data directory, settings copy, shared HTTP client
  const Endpoints& endpoints;
  const Profile& profile;
  ProgressReporter& progress;
  bool repair = false;
  std::stop_token stop;  // the install task's stop: ends the download passes
};

// What a successful run hands to the game start.
struct InstallOutcome {
  VersionJson version;  // merged Minecraft + Fabric description
  std::filesystem::path client_jar;
  std::vector<std::filesystem::path> classpath;  // library jars in library order, client jar excluded
  std::vector<std::filesystem::path> natives;    // native-library jars to extract before a start
  std::filesystem::path java;
  std::string asset_index;
  std::string client_version;
};

// Stage "version": the vanilla version JSON and the Fabric loader profile (cached or fetched).
struct VersionSources {
  VersionJson vanilla;
  VersionJson fabric;
};
Result<VersionSources> stage_version(const InstallContext& ctx);

// Stage "libraries": client download, merge, library resolution, check-and-download pass.
struct LibrariesOutcome {
  VersionJson merged;
  std::filesystem::path client_jar;
  std::vector<std::filesystem::path> classpath;
  std::vector<std::filesystem::path> natives;
};
Result<LibrariesOutcome> stage_libraries(const InstallContext& ctx, const VersionSources& sources);

// Stage "assets": the asset index and its objects; answers the asset index id.
Result<std::string> stage_assets(const InstallContext& ctx, const VersionJson& merged);

// Stage "java": the Java executable (settings javaPath, else the managed runtime).
Result<std::filesystem::path> stage_java(const InstallContext& ctx, const VersionJson& merged);

// Stage "mods": Fabric API and Simple Voice Chat in the profile's mods folder.
Status stage_mods(const InstallContext& ctx);

// Stage "quorvane": the Quorvane client jar; answers its version. The download server's list
// is the one asked for early (start_quick_client_list_check) or, without one, asked for now.
class ClientListCheck;
Result<std::string> stage_quorvane(const InstallContext& ctx, std::unique_ptr<ClientListCheck> list);
Result<std::string> stage_quorvane(const InstallContext& ctx);
// With the client jar in place and no repair, the list asked for at once with a short
// time-out, so that it runs side by side with the mods stage; none otherwise.
std::unique_ptr<ClientListCheck> start_quick_client_list_check(const InstallContext& ctx);

// Runs every stage in order and reports ("done", "Ready") at the end.
Result<InstallOutcome> install_profile(const InstallContext& ctx);

}  // namespace qv
