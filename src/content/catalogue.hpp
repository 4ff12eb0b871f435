#pragma once
// What the mod and the resource-pack side share of the Modrinth catalogue: the search request,
// the name and download of a version's file, and the update check by file hashes.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/catalogue_records.hpp"
#include "content/meta_store.hpp"
#include "content/profile_files.hpp"
#include "core/app_state.hpp"
#include "core/json.hpp"
#include "net/downloader.hpp"
#include "net/http.hpp"
#include "net/modrinth.hpp"

namespace qv {

// What the catalogue commands need besides their arguments.
struct CatalogueContext {
  std::shared_ptr<AppState> state;
  std::string modrinth_base;  // the "/v2" root
};

// GET "/search" with the pairs "query", "facets" (compact JSON), "index", "limit" (one page)
// and "offset".
std::string search_url(const modrinth::Client& client, std::string_view trimmed_query, const Json& facets,
                       std::string_view index, std::uint64_t offset);

// The name that a catalogue file gets in its folder: the last component of `filename` (after
// '/' or '\'), without control characters or bidirectional marks and accepted by `accept`;
// none otherwise.
std::optional<std::string> catalogue_file_name(std::string_view filename, bool (*accept)(std::string_view));

// The download of a catalogue file: checked against its declared size and its "sha1" when that
// is 40 characters long; a file without one is refused with
// "{title} could not be downloaded: the catalogue gives no checksum for its file.".
Result<DownloadTask> catalogue_download_task(const catalogue::VersionFile& file, const std::filesystem::path& dest,
                                             std::string_view title);
// Downloads the file to `dest` as above; a failure is "{title} could not be downloaded: {error}".
Status download_catalogue_file(const HttpClient& http, const catalogue::VersionFile& file,
                               const std::filesystem::path& dest, std::string_view title);

// One installed file for which the catalogue names another version.
struct CatalogueUpdate {
  std::string file;
  std::string projectId;
  std::string versionNumber;
};

// A hashed file: its store key and a copy of its record.
template <class Meta>
struct HashedFile {
  std::string file;
  Meta meta;
};

// A hash that was not asked for, or the installed version itself, gives nothing.
template <class Meta, class Version>
std::optional<CatalogueUpdate> update_for_hash(const std::map<std::string, HashedFile<Meta>>& table,
                                               const std::string& sha1, const Version& version) {
  auto it = table.find(sha1);
  if (it == table.end()) return std::nullopt;
  if (version.id == it->second.meta.versionId) return std::nullopt;
  return CatalogueUpdate{it->second.file, it->second.meta.projectId, version.version_number};
}

// The files that may hold an entry's content, the first regular one being hashed.
using Candidates = std::vector<std::filesystem::path> (*)(const std::filesystem::path& folder, const std::string& key);

// The update check of one profile's folder: every store entry whose key is a bare name
// (`name_ok`) and which has a regular file among its candidates is hashed; one POST
// "/version_files/update" asks for the newest version for `loader` and the profile's Minecraft
// version; the answer (read by `read_map`) gives the updates, sorted by file name. Without
// any hash nothing is asked.
template <class Meta, class ReadMap>
Result<Json> check_updates(const CatalogueContext& ctx, const std::string& id, std::string_view folder_name,
                           bool (*name_ok)(std::string_view), Candidates candidates, std::string_view loader,
                           ReadMap read_map) {
  auto profile = profile_dir_and_version(*ctx.state, id);
  if (!profile) return fail(profile.error());
  const std::filesystem::path instance = profile->first;
  const std::string mc = profile->second;
  const std::filesystem::path folder = instance / folder_name;
  const MetaStore<Meta> store = load_meta_locked<Meta>(instance);

  std::map<std::string, HashedFile<Meta>> table;
  for (const auto& [name, meta] : store.files) {
    if (!name_ok(name)) continue;
    for (const auto& path : candidates(folder, name)) {
      if (!is_regular_file_at(path)) continue;
      if (auto hash = sha1_file(path)) table.insert_or_assign(*hash, HashedFile<Meta>{name, meta});
      break;
    }
  }
  if (table.empty()) return Json::array();

  Json hashes = Json::array();
  for (const auto& [hash, _] : table) hashes.push_back(hash);
  const Json body = {{"hashes", hashes},
                     {"algorithm", "sha1"},
                     {"loaders", Json::array({std::string(loader)})},
                     {"game_versions", Json::array({mc})}};
  const modrinth::Client client(*ctx.state->http, ctx.modrinth_base);
  auto answer = client.post("/version_files/update", body, read_map);
  if (!answer) return fail(answer.error());

  std::vector<CatalogueUpdate> updates;
  for (const auto& [hash, version] : *answer)
    if (auto u = update_for_hash(table, hash, version)) updates.push_back(std::move(*u));
  std::sort(updates.begin(), updates.end(),
            [](const CatalogueUpdate& a, const CatalogueUpdate& b) { return a.file < b.file; });
  Json out = Json::array();
  for (const auto& u : updates) {
    Json j = Json::object();
    j["file"] = u.file;
    j["projectId"] = u.projectId;
    j["versionNumber"] = u.versionNumber;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace qv
