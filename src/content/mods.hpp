#pragma once
// The mods of one profile: catalogue search, install with required dependencies, the list
// of the mods folder, switching a mod off and on, removal, the folder in the file manager and
// the update check. A mod is always named by its enabled ".jar" file name.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "content/catalogue.hpp"
#include "content/catalogue_records.hpp"
#include "content/meta_store.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "core/shell.hpp"
#include "net/http.hpp"
#include "net/modrinth.hpp"

namespace qv {

// The mods that the game installation puts into every profile itself.
struct IncludedMod {
  std::string_view project_id;  // empty: none
  std::string_view prefix;
  std::string_view title;
};
inline constexpr std::array<IncludedMod, 3> included_mods = {{
    {"P7dR8mSH", "fabric-api-", "Fabric API"},
    {"9eGKb6K1", "voicechat-", "Simple Voice Chat"},
    {"", "quorvane-", "Quorvane"},
}};

bool included_mod_by_project(std::string_view project_id);
std::optional<std::string> included_mod_by_file(std::string_view file_name);

// Refuses while the profile's game runs or the profile is busy; only tests.
Status guard_mods_change(AppState& state, const std::string& id);
// A plain "x.jar" name in the mods folder, else "Invalid mod file name \"{}\".".
Status check_mod_file_name(std::string_view file);
// "{title} is part of Quorvane and cannot be changed here." for an included mod's file.
Status refuse_included_mod(std::string_view file);

Result<catalogue::Version> fetch_mod_version(const modrinth::Client& client, const std::string& url);

Result<Json> mods_search(const CatalogueContext& ctx, const std::string& id, std::string_view query,
                         std::uint64_t offset);
// Answers the titles of the mods whose files it wrote.
Result<Json> mods_install(const CatalogueContext& ctx, const std::string& id, const std::string& project_id);
Result<Json> mods_list(AppState& state, const std::string& id);
Status mods_set_enabled(AppState& state, const std::string& id, const std::string& file, bool enabled);
Status mods_remove(AppState& state, const std::string& id, const std::string& file);
Status mods_open_folder(Shell& shell, AppState& state, const std::string& id);
Result<Json> mods_updates(const CatalogueContext& ctx, const std::string& id);

using ModUpdate = CatalogueUpdate;
using HashedMod = HashedFile<ModMeta>;
inline std::optional<ModUpdate> mod_update_for_hash(const std::map<std::string, HashedMod>& table,
                                                    const std::string& sha1, const catalogue::Version& version) {
  return update_for_hash(table, sha1, version);
}

// Full Unicode-aware lower case of a UTF-8 text (the sort key of the mods list).
std::string unicode_lower(std::string_view text);

}  // namespace qv
