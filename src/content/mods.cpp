/*
 * Runs one profile's mods: Fabric search in the Modrinth catalogue for the profile's game version,
 * install with required dependencies, the list of the mods folder, switching a file between its
 * ".jar" and ".jar.disabled" names, removal and the update check. Install walks projects depth
 * first from a stack, downloads each chosen file and records it in the profile's metadata store,
 * taking back new records and files when the walk fails. The list joins the folder's files with
 * the store's records and hands the names it found to store_prune. The included mods are hidden
 * from search, skipped by install and refused by switching and removal.
 */
#include "content/mods.hpp"

#include <locale.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "core/checks.hpp"
#include "core/text.hpp"
#include "net/downloader.hpp"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr auto kMod = catalogue::Kind::Mod;
constexpr std::string_view kJar = ".jar";
constexpr std::string_view kDisabled = ".disabled";
constexpr const char* kInUse = "The mod file is in use. Close the game and try again. ({})";

// A switched-off mod keeps its whole name with the suffix added, so "x.jar" lies on disk as
// "x.jar.disabled".
fs::path disabled_path(const fs::path& folder, std::string_view file) {
  return folder / (std::string(file) + std::string(kDisabled));
}

// Accepted only when the name ends in ".jar" and is_bare_file_name also accepts it.
bool is_mod_file_name(std::string_view file) { return file.ends_with(kJar) && is_bare_file_name(file); }

}  // namespace

// The row with an empty project id never matches, not even an empty query.
bool included_mod_by_project(std::string_view project_id) {
  for (const auto& row : included_mods)
    if (!row.project_id.empty() && row.project_id == project_id) return true;
  return false;
}

// Matches by file-name prefix and the first matching row wins, so "fabric-api-0.92.jar" answers
// "Fabric API".
std::optional<std::string> included_mod_by_file(std::string_view file_name) {
  for (const auto& row : included_mods)
    if (file_name.starts_with(row.prefix)) return std::string(row.title);
  return std::nullopt;
}

Status guard_mods_change(AppState& state, const std::string& id) {
  return guard_profile_change(state, id, "Close the game before changing its mods.");
}

Status check_mod_file_name(std::string_view file) {
  if (!is_mod_file_name(file)) return fail_msg("Invalid mod file name \"" + std::string(file) + "\".");
  return {};
}

Status refuse_included_mod(std::string_view file) {
  if (auto title = included_mod_by_file(file))
    return fail_msg(*title + " is part of Quorvane and cannot be changed here.");
  return {};
}

Result<catalogue::Version> fetch_mod_version(const modrinth::Client& client, const std::string& url) {
  return client.get(url, catalogue::of_kind(catalogue::read_version, kMod));
}

// ---------------------------------------------------------------------------------------------
// Search

Result<Json> mods_search(const CatalogueContext& ctx, const std::string& id, std::string_view query,
                         std::uint64_t offset) {
  auto profile = profile_dir_and_version(*ctx.state, id);
  if (!profile) return fail(profile.error());
  const std::string& mc = profile->second;
  const std::string trimmed = trim_unicode(query);
  // Each inner array is one condition and all three must hold: mods for Fabric on the profile's
  // game version.
  const Json facets = Json::array(
      {Json::array({"project_type:mod"}), Json::array({"categories:fabric"}), Json::array({"versions:" + mc})});
  const modrinth::Client client(*ctx.state->http, ctx.modrinth_base);
  // An empty query after trimming is listed by downloads, any other query by relevance.
  const std::string url = search_url(client, trimmed, facets, trimmed.empty() ? "downloads" : "relevance", offset);
  auto result = client.get(url, catalogue::of_kind(catalogue::read_search_result, kMod));
  if (!result) return fail(result.error());
  // Included mods are dropped after the fetch, so a page may hold fewer hits than the catalogue
  // sent, while total and offset stay the catalogue's.
  std::erase_if(result->hits, [](const catalogue::SearchHit& h) { return included_mod_by_project(h.project_id); });
  return catalogue::to_json(*result);
}

// ---------------------------------------------------------------------------------------------
// Install

namespace {

// One project to visit; dependency is true when a required dependency of another visited project
// brought it in.
struct InstallItem {
  std::string project_id;
  bool dependency = false;
};

// A record that the walk added, and whether its file is new too: what a failed walk takes back.
struct Added {
  std::string name;
  bool new_file = false;
};

// The mods that one install may bring in, the requested one included. A real mod needs a few;
// a catalogue that names one new dependency after another would otherwise keep the profile
// busy and fill its folder without end.
constexpr std::size_t kMaxWalkProjects = 256;

// Takes back what a failed walk added: the records and the files that were not there before.
// Updated mods keep their new version, since their old files are gone by then; a file that was
// there without a record (put in by hand) stays in its new version.
void undo_added(const fs::path& instance, const fs::path& folder, const std::vector<Added>& added) {
  for (const auto& a : added) {
    // Only files that were not on disk before the walk are unlinked; failures here are ignored and
    // the walk's own error is what the caller gets.
    if (a.new_file) (void)::unlink((folder / a.name).c_str());
    (void)store_erase<ModMeta>(instance, a.name);
  }
}

}  // namespace

Result<Json> mods_install(const CatalogueContext& ctx, const std::string& id, const std::string& project_id) {
  AppState& state = *ctx.state;
  auto profile = profile_dir_and_version(state, id);
  if (!profile) return fail(profile.error());
  const fs::path instance = profile->first;
  const std::string mc = profile->second;
  if (auto r = guard_mods_change(state, id); !r) return fail(r.error());
  // The busy marker lives until the function returns, so it covers the walk and any undo.
  auto busy = acquire_busy(ctx.state, id, BusyWith::ModInstall);
  if (!busy) return fail(busy.error());
  if (included_mod_by_project(project_id)) return fail_msg("This mod is already part of Quorvane.");
  const fs::path folder = instance / "mods";
  if (auto r = create_dir_all(folder); !r) return fail(r.error());
  MetaStore<ModMeta> store = load_meta_locked<ModMeta>(instance);

  // Finds the first store key whose record carries the project and answers a copy of the key and
  // record, which stays valid after the key is erased from store.files.
  auto recorded = [&store](const std::string& project) -> std::optional<std::pair<std::string, ModMeta>> {
    for (const auto& [key, meta] : store.files)
      if (meta.projectId == project) return std::pair{key, meta};
    return std::nullopt;
  };
  // An update (the project is recorded already) also brings the mods it requires to the
  // versions the catalogue offers now: a new version may need newer ones. A first install
  // leaves installed dependencies as they are.
  const bool update = recorded(project_id).has_value();

  const modrinth::Client client(*state.http, ctx.modrinth_base);
  // A stack, so dependencies are visited depth first; seen lets each project through once, which
  // ends cycles between dependencies.
  std::vector<InstallItem> stack{{project_id, false}};
  std::set<std::string> seen;
  Json answer = Json::array();
  std::vector<Added> added;
  std::size_t walked = 0;

  auto walk = [&]() -> Status {
    while (!stack.empty()) {
      InstallItem item = std::move(stack.back());
      stack.pop_back();
      if (!seen.insert(item.project_id).second) continue;
      if (included_mod_by_project(item.project_id)) continue;
      // The requested mod counts as one, so the message names one fewer: with 256, the 257th
      // project stops the walk with "more than 255".
      if (++walked > kMaxWalkProjects)
        return fail_msg(fill_in("The install was stopped: this mod requires more than {} other mods.",
                                {std::to_string(kMaxWalkProjects - 1)}));

      const auto old = recorded(item.project_id);
      // On a first install an already recorded dependency is skipped before its versions are
      // fetched, so its own dependencies are not walked either.
      if (item.dependency && old && !update) continue;

      auto versions = client.get(
          client.url("/project/" + modrinth::segment(item.project_id) + "/version",
                     {{"loaders", modrinth::list_value({"fabric"})}, {"game_versions", modrinth::list_value({mc})}}),
          catalogue::of_kind(catalogue::read_versions, kMod));
      if (!versions) return fail(versions.error());
      if (versions->empty()) {
        if (item.dependency)
          return fail_msg(
              fill_in("A required mod ({}) has no Fabric version for Minecraft {}.", {item.project_id, mc}));
        return fail_msg(fill_in("This mod has no Fabric version for Minecraft {}.", {mc}));
      }
      // The first version in the catalogue's answer is the one installed.
      catalogue::Version version = std::move(versions->front());

      // The project is fetched by the version's project id, and its title and icon go into the
      // record.
      auto project = client.get(client.url("/project/" + modrinth::segment(version.project_id)),
                                catalogue::of_kind(catalogue::read_project, kMod));
      if (!project) return fail(project.error());

      // Only required dependencies are followed. One named only by a version id is turned into its
      // project, and that project then gets whichever version the walk picks for this game
      // version, not the named one; a dependency with neither id is passed over.
      for (const auto& dep : version.dependencies) {
        if (dep.dependency_type != "required") continue;
        if (dep.project_id) {
          stack.push_back({*dep.project_id, true});
        } else if (dep.version_id) {
          auto fetched = fetch_mod_version(client, client.url("/version/" + modrinth::segment(*dep.version_id)));
          if (!fetched) return fail(fetched.error());
          stack.push_back({fetched->project_id, true});
        }
      }

      // The dependencies are already on the stack, so even a mod skipped below as up to date has
      // them walked.
      if (version.files.empty()) return fail_msg(project->title + " has no downloadable file.");
      // The file marked primary is taken, else the first file.
      const catalogue::VersionFile* file = &version.files.front();
      for (const auto& f : version.files)
        if (f.primary) {
          file = &f;
          break;
        }
      auto checked = catalogue_file_name(file->filename, is_mod_file_name);
      if (!checked) return fail_msg("Unexpected mod file \"" + file->filename + "\".");
      std::string name = *checked;
      // A catalogue file named like an included mod gets a prefix, so "fabric-api-1.jar" becomes
      // "modrinth-fabric-api-1.jar" and is no longer taken for the included one.
      if (included_mod_by_file(name)) name = "modrinth-" + name;

      const fs::path dest = folder / name;
      const bool dest_present = is_regular_file_at(dest);
      const bool dest_disabled = is_regular_file_at(disabled_path(folder, name));
      // Already at the chosen version under this name, with its file still there in either form.
      if (old && old->first == name && old->second.versionId == version.id && (dest_present || dest_disabled)) continue;

      if (auto r = download_catalogue_file(*state.http, *file, dest, project->title); !r) return fail(r.error());

      std::optional<std::string> drop_key;
      bool switch_off = false;
      // The version's file name changed: the old key is dropped from the store, its files in both
      // forms go, and whether it was switched off carries over to the new file.
      if (old && old->first != name) {
        drop_key = old->first;
        // A key from the store file names something on disk only when it is a plain mod name.
        if (is_mod_file_name(old->first)) {
          switch_off = is_regular_file_at(disabled_path(folder, old->first));
          (void)::unlink((folder / old->first).c_str());
          (void)::unlink(disabled_path(folder, old->first).c_str());
        }
        store.files.erase(old->first);
      } else if (old && !dest_present && dest_disabled) {
        // The same name, switched off: the new version replaces the switched-off file and stays off.
        switch_off = true;
      }
      // Only a project with no record before, whose new name has no record either, can be taken
      // back; its file counts as new when neither form was on disk before the download.
      if (!old && !store.files.contains(name)) added.push_back({name, !dest_present && !dest_disabled});
      if (switch_off) {
        // The download sits at the enabled name, so a mod that was off is moved to its
        // switched-off name.
        if (::rename(dest.c_str(), disabled_path(folder, name).c_str()) != 0) return fail(io_error_from_errno(errno));
      }

      // A record keeps what it was: a dependency stays one when it is updated, directly or
      // through the mod that requires it.
      ModMeta meta{project->id,    version.id,        version.version_number,
                   project->title, project->icon_url, old ? old->second.dependency : item.dependency};
      // The in-memory store is updated first so that recorded() sees this key for the projects
      // visited later in the same walk.
      store.files.insert_or_assign(name, meta);
      // drop_key removes the old name's record in the same call that writes the new one.
      if (auto r = store_put(instance, drop_key, name, meta); !r) return fail(r.error());
      // Only projects whose file was written get here; skipped ones add no title.
      answer.push_back(project->title);
    }
    return {};
  };

  if (auto r = walk(); !r) {
    undo_added(instance, folder, added);
    return fail(r.error());
  }
  return answer;
}

// ---------------------------------------------------------------------------------------------
// Installed mods

std::string unicode_lower(std::string_view text) {
  // Made once, on the first call; when "C.UTF-8" cannot be made it stays null and only ASCII
  // letters are lowered.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  // Encodes one code point as one to four UTF-8 bytes: U+00E9 gives 0xC3 0xA9.
  auto put = [&out](char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  // The decode below reads continuation bytes without checking them, so it runs over the
  // lossy_utf8 form of the text.
  const std::string valid = lossy_utf8(text);
  while (i < valid.size()) {
    auto b = static_cast<unsigned char>(valid[i]);
    // The lead byte gives the length: 0xC3 gives 2, and with 0xA9 the loop makes (0x03 << 6) |
    // 0x29 = U+00E9.
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    if (c == 0x130) {  // İ lower-cases to i and a combining dot above
      put('i');
      put(0x307);
      continue;
    }
    // towlower_l maps one code point to one, which is why the one-to-two case is handled above.
    if (utf8)
      c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
    else if (c < 0x80)
      c = static_cast<char32_t>(ascii_lower(static_cast<char>(c)));
    put(c);
  }
  return out;
}

namespace {

// Removes every trailing ".jar", so "a.jar.jar" gives "a".
std::string strip_jars(std::string name) {
  while (name.ends_with(kJar)) name.resize(name.size() - kJar.size());
  return name;
}

// Strips ".jar", then the first matching included prefix, then each leading "fabric-":
// "fabric-api-0.92.2+1.20.1.jar" gives "0.92.2+1.20.1".
std::string version_from_file(std::string_view file) {
  std::string v = strip_jars(std::string(file));
  for (const auto& row : included_mods)
    if (v.starts_with(row.prefix)) {
      v.erase(0, row.prefix.size());
      break;
    }
  while (v.starts_with("fabric-")) v.erase(0, 7);
  return v;
}

// A list row with its sort keys: included mods first, then the lower-cased title.
struct Listed {
  bool included;
  std::string sort_title;
  Json json;
};

}  // namespace

Result<Json> mods_list(AppState& state, const std::string& id) {
  auto profile = profile_dir_and_version(state, id);
  if (!profile) return fail(profile.error());
  const fs::path instance = profile->first;
  const fs::path folder = instance / "mods";

  // The lock is a local that stays in scope over the load, the folder scan and store_prune.
  StoreLock lock(instance, kModsMetaFile);
  auto store = load_mods_meta(instance);
  std::set<std::string> seen;
  std::vector<Listed> list;

  auto entries = list_content_folder(folder);
  if (!entries) return fail(entries.error());
  for (const auto& entry : *entries) {
    std::error_code sec;
    if (!entry.is_regular_file(sec) || sec) continue;
    std::string name = lossy_utf8(entry.path().filename().native());
    bool enabled = true;
    // A ".disabled" name is listed under its enabled name and marked off.
    if (name.size() >= kDisabled.size() && name.ends_with(kDisabled)) {
      name.resize(name.size() - kDisabled.size());
      enabled = false;
    }
    // After stripping, only ".jar" names are mods, so "x.zip.disabled" is passed over.
    if (!name.ends_with(kJar)) continue;
    seen.insert(name);
    auto included = included_mod_by_file(name);
    auto meta = store.files.find(name);
    const ModMeta* m = meta == store.files.end() ? nullptr : &meta->second;
    Json j = Json::object();
    j["file"] = name;
    j["enabled"] = enabled;
    j["included"] = included.has_value();
    // The title is the included mod's title, else the record's, else the file name without ".jar".
    std::string title = included ? *included : m ? m->title : strip_jars(name);
    j["title"] = title;
    j["projectId"] = m ? Json(m->projectId) : Json(nullptr);
    // A recorded mod shows its recorded version; an included one without a record shows the
    // version read from its file name.
    j["versionNumber"] = m ? Json(m->versionNumber) : included ? Json(version_from_file(name)) : Json(nullptr);
    j["iconUrl"] = m && m->iconUrl ? Json(*m->iconUrl) : Json(nullptr);
    j["dependency"] = m ? m->dependency : false;
    list.push_back({included.has_value(), unicode_lower(title), std::move(j)});
  }

  // Every name found in either form goes to store_prune; a failure there fails the whole list.
  if (auto r = store_prune(instance, store, seen); !r) return fail(r.error());

  // Stable, so rows with equal keys keep the folder's order.
  std::stable_sort(list.begin(), list.end(), [](const Listed& a, const Listed& b) {
    if (a.included != b.included) return a.included;
    return a.sort_title < b.sort_title;
  });
  Json out = Json::array();
  for (auto& l : list) out.push_back(std::move(l.json));
  return out;
}

namespace {
// Checks the profile, the change guard, the file name and the included-mod refusal in that order,
// then answers the instance folder.
Result<fs::path> checked_mod_change(AppState& state, const std::string& id, const std::string& file) {
  auto profile = profile_dir_and_version(state, id);
  if (!profile) return fail(profile.error());
  if (auto r = guard_mods_change(state, id); !r) return fail(r.error());
  if (auto r = check_mod_file_name(file); !r) return fail(r.error());
  if (auto r = refuse_included_mod(file); !r) return fail(r.error());
  return profile->first;
}
}  // namespace

Status mods_set_enabled(AppState& state, const std::string& id, const std::string& file, bool enabled) {
  auto instance = checked_mod_change(state, id, file);
  if (!instance) return fail(instance.error());
  const fs::path folder = *instance / "mods";
  const fs::path on = folder / file;
  const fs::path off = disabled_path(folder, file);
  const fs::path& source = enabled ? off : on;
  const fs::path& target = enabled ? on : off;
  // A source that is not there makes the call a success that changes nothing, as when a mod that
  // is already on is switched on.
  if (!is_regular_file_at(source)) return {};
  // rename(2) moves a symbolic link itself, never the file it points at.
  if (::rename(source.c_str(), target.c_str()) != 0) return fail(in_use_error(kInUse, errno));
  return {};
}

Status mods_remove(AppState& state, const std::string& id, const std::string& file) {
  auto instance = checked_mod_change(state, id, file);
  if (!instance) return fail(instance.error());
  const fs::path folder = *instance / "mods";
  // Both forms go, a missing one is skipped; the first unlink that fails returns before the record
  // is erased.
  for (const fs::path& p : {folder / file, disabled_path(folder, file)}) {
    if (!is_regular_file_at(p)) continue;
    // unlink(2) removes a symbolic link itself, never the file it points at.
    if (::unlink(p.c_str()) != 0) return fail(in_use_error(kInUse, errno));
  }
  return store_erase<ModMeta>(*instance, file);
}

Status mods_open_folder(Shell& shell, AppState& state, const std::string& id) {
  return open_profile_folder(shell, state, id, "mods");
}

// ---------------------------------------------------------------------------------------------
// Updates

namespace {
// The two places where a recorded key's file may be, enabled or switched off.
std::vector<fs::path> mod_candidates(const fs::path& folder, const std::string& key) {
  return {folder / key, disabled_path(folder, key)};
}
}  // namespace

Result<Json> mods_updates(const CatalogueContext& ctx, const std::string& id) {
  // Only ".jar" names are checked, the loader is Fabric, and the answer is read as a map from file
  // hash to version.
  return check_updates<ModMeta>(ctx, id, "mods", is_mod_file_name, mod_candidates, "fabric",
                                catalogue::of_kind(catalogue::read_version_map, kMod));
}

}  // namespace qv
