#include "install/mods.hpp"

#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <set>

#include "core/checks.hpp"
#include "core/store.hpp"
#include "core/text.hpp"
#include "install/install.hpp"
#include "net/downloader.hpp"
#include "net/fetch_json.hpp"
#include "net/modrinth.hpp"

namespace qv {

namespace fs = std::filesystem;

fs::path mods_dir(const fs::path& instance_folder) { return instance_folder / "mods"; }

bool is_managed_jar(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && name.starts_with(prefix) && name.ends_with(".jar");
}

namespace {

// Calls fn(name, path) for every readable entry of the folder; a folder that cannot be
// listed lists nothing. Stops when fn answers false.
template <class F>
void for_each_entry(const fs::path& folder, F&& fn) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    if (!fn(lossy_utf8(p.filename().native()), p)) return;
  }
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

bool is_versioned_jar(std::string_view name, std::string_view prefix) {
  if (!is_managed_jar(name, prefix)) return false;
  std::string_view rest = name.substr(prefix.size());
  rest.remove_suffix(4);  // ".jar"
  // Modrinth names the voice chat builds after their loader first.
  if (prefix == kVoiceChatPrefix && rest.starts_with("fabric-")) rest.remove_prefix(7);
  return !rest.empty() && rest.front() >= '0' && rest.front() <= '9';
}

namespace {

using ManagedRecord = std::set<std::string>;

ManagedRecord read_record(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder / kManagedRecordName, ec)) return {};
  auto names = read_store<ManagedRecord>(folder / kManagedRecordName, [](const Json& v) {
    ManagedRecord out;
    for (const auto& n : v.at("jars")) out.insert(n.get<std::string>());
    return out;
  });
  return names.value_or(ManagedRecord{});
}

// Best effort: without the record the launcher still knows its versioned names.
void write_record(const fs::path& folder, const ManagedRecord& names) {
  Json jars = Json::array();
  for (const auto& n : names) jars.push_back(n);
  (void)write_store_if_changed(folder / kManagedRecordName, Json{{"jars", jars}});
}

bool is_launcher_jar(const std::string& name, std::string_view prefix, const ManagedRecord& record) {
  return is_managed_jar(name, prefix) && (record.contains(name) || is_versioned_jar(name, prefix));
}

}  // namespace

void remove_stale_jars(const fs::path& folder, std::string_view prefix, std::string_view keep_name) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  ManagedRecord record = read_record(folder);
  std::set<std::string> present;
  std::vector<std::pair<std::string, fs::path>> doomed;
  for_each_entry(folder, [&](const std::string& name, const fs::path& p) {
    present.insert(name);
    if (name != keep_name && is_launcher_jar(name, prefix, record)) doomed.emplace_back(name, p);
    return true;
  });
  // unlink, not remove: a folder that happens to carry a jar's name is left alone.
  for (const auto& [name, p] : doomed)
    if (::unlink(p.c_str()) == 0) present.erase(name);
  // The record holds what is there: a name of the kind that is gone is dropped.
  std::erase_if(record, [&](const std::string& n) { return is_managed_jar(n, prefix) && !present.contains(n); });
  record.insert(std::string(keep_name));
  write_record(folder, record);
}

std::optional<std::string> find_installed_jar(const fs::path& folder, std::string_view prefix) {
  const ManagedRecord record = read_record(folder);
  std::optional<std::string> found;
  for_each_entry(folder, [&](const std::string& name, const fs::path&) {
    if (!is_launcher_jar(name, prefix, record)) return true;
    found = name;
    return false;
  });
  return found;
}

namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// A jar that opens as an archive and whose every entry inflates to its CRC: a download cut
// short, or a file overwritten in part, fails here.
bool readable_archive(const fs::path& jar) {
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open(jar.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!zip) return false;
  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count <= 0) return false;
  std::vector<char> buf(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0));
    if (!entry) return false;
    for (;;) {
      zip_int64_t n = zip_fread(entry.get(), buf.data(), buf.size());
      if (n < 0) return false;
      if (n == 0) break;
    }
  }
  return true;
}

}  // namespace

bool jar_is_sound(const fs::path& jar, const std::optional<std::string>& sha1, std::optional<std::uint64_t> size) {
  if (sha1 && sha1->size() == 40) {
    auto digest = sha1_file(jar);
    return digest && sha1_matches(*sha1, *digest);
  }
  if (size) {
    std::error_code ec;
    auto actual = fs::file_size(jar, ec);
    if (ec || actual != *size) return false;
  }
  return readable_archive(jar);
}

std::optional<std::string> hashes_sha1(const ModrinthHashes& hashes) {
  if (auto it = hashes.find("sha1"); it != hashes.end()) return it->second;
  return std::nullopt;
}

namespace {

using strict::Field;
using P = Field::Presence;

ModrinthFile read_modrinth_file(const JsonNode& v) {
  ModrinthFile file;
  strict::record(v, "struct ModrinthFile",
                 {
                     {"url", P::Required, [&](const JsonNode& n) { file.url = strict::string(n); }},
                     {"filename", P::Required, [&](const JsonNode& n) { file.filename = strict::string(n); }},
                     {"primary", P::Required, [&](const JsonNode& n) { file.primary = strict::boolean(n); }},
                     {"hashes", P::Required,
                      [&](const JsonNode& n) {
                        for (auto& [k, h] : strict::map(n, strict::string)) file.hashes[k] = std::move(h);
                      }},
                     {"size", P::Optional, [&](const JsonNode& n) { file.size = strict::optional(n, strict::u64); }},
                 });
  return file;
}

ModrinthVersion read_modrinth_version(const JsonNode& v) {
  ModrinthVersion mv;
  strict::record(v, "struct ModrinthVersion",
                 {
                     {"files", P::Required, [&](const JsonNode& n) { mv.files = strict::list(n, read_modrinth_file); }},
                 });
  return mv;
}

}  // namespace

std::vector<ModrinthVersion> read_modrinth_versions(const JsonNode& v) {
  return strict::list(v, read_modrinth_version);
}

std::string fabric_api_url(std::string_view maven_base, std::string_view version) {
  std::string v(version);
  return std::string(maven_base) + "/net/fabricmc/fabric-api/fabric-api/" + v + "/fabric-api-" + v + ".jar";
}

std::string voice_chat_versions_url(std::string_view modrinth_base, std::string_view mc_version) {
  std::string mc;
  for (char c : mc_version)
    if (c != '"') mc += c;
  // Through the catalogue's own encoding: a version holding '&', '#' or a space stays one value.
  return modrinth::build_url(
      modrinth_base, "/project/simple-voice-chat/version",
      {{"loaders", modrinth::list_value({"fabric"})}, {"game_versions", modrinth::list_value({mc})}});
}

std::optional<std::string> last_component(std::string_view filename) {
  // Both separators count: a name from a server never names a folder of ours.
  while (!filename.empty() && (filename.back() == '/' || filename.back() == '\\')) filename.remove_suffix(1);
  auto cut = filename.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? filename : filename.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

Status install_voice_chat(const HttpClient& http, std::string_view modrinth_base, std::string_view mc_version,
                          const fs::path& mods_folder, bool repair) {
  // With a build in place a start needs no answer: it waits only briefly for a newer one.
  const bool quick = !repair && find_installed_jar(mods_folder, kVoiceChatPrefix);
  const modrinth::Client client(http, std::string(modrinth_base), quick ? kQuickCheckTimeout : kVoiceChatTimeout);
  auto text = client.get_body(voice_chat_versions_url(modrinth_base, mc_version));
  if (!text) return fail(text.error());
  auto body = decode_document(*text);
  if (!body) return fail(body.error());
  auto versions = decode_body([&] { return read_modrinth_versions(*body); });
  if (!versions) return fail(versions.error());

  if (versions->empty() || versions->front().files.empty())
    return fail_msg("no version for Minecraft " + std::string(mc_version));
  const auto& files = versions->front().files;
  const ModrinthFile* file = &files.front();
  for (const auto& f : files)
    if (f.primary) {
      file = &f;
      break;
    }

  auto name = last_component(file->filename);
  if (!name || !is_managed_jar(*name, kVoiceChatPrefix)) return fail_msg("unexpected file name " + file->filename);

  fs::path dest = mods_folder / *name;
  std::optional<std::string> sha1 = hashes_sha1(file->hashes);
  if (sha1 && sha1->size() != 40) sha1.reset();
  // A repair checks the build in place against what Modrinth says of it.
  if (!is_regular(dest) || (repair && !jar_is_sound(dest, sha1, file->size))) {
    if (auto r = download_file(http, DownloadTask{file->url, dest, sha1, std::nullopt}); !r) return fail(r.error());
  }
  remove_stale_jars(mods_folder, kVoiceChatPrefix, *name);
  return {};
}

namespace {

// The Fabric maven's hash file for a jar; anything but a 2xx answer of 40 bytes after
// trimming means "no hash", and the jar is fetched unchecked.
std::optional<std::string> fabric_api_sha1(const HttpClient& http, const std::string& jar_url) {
  HttpRequest req;
  req.url = jar_url + ".sha1";
  auto r = http.send(req);
  if (!r || !r->ok()) return std::nullopt;
  std::string text = trim_unicode(r->body);
  if (text.size() != 40) return std::nullopt;
  return text;
}

}  // namespace

Status stage_mods(const InstallContext& ctx) {
  const Profile& profile = ctx.profile;
  auto instance = checked_instance_dir(ctx.snapshot.data_dir, profile.id);
  if (!instance) return fail(instance.error());
  const fs::path mods = mods_dir(*instance);
  if (auto r = create_dir_all(mods); !r) return fail(r.error());

  ctx.progress.report("mods", "Checking Fabric API");
  const std::string& api_version = profile.input.fabricApiVersion;
  if (auto r = check_safe_name("Fabric API version", api_version); !r) return fail(r.error());
  const std::string jar_name = std::string(kFabricApiPrefix) + api_version + ".jar";
  const fs::path dest = mods / jar_name;
  // A jar of the wanted version is kept as it is, with no request; a repair checks it against
  // the maven's hash (or, without one, reads it through) and fetches it again when damaged.
  const bool present = is_regular(dest);
  if (!present || ctx.repair) {
    const std::string url = fabric_api_url(ctx.endpoints.fabric_maven, api_version);
    auto sha1 = fabric_api_sha1(*ctx.snapshot.http, url);
    if (!present || !jar_is_sound(dest, sha1, std::nullopt)) {
      if (auto r = download_file(*ctx.snapshot.http, DownloadTask{url, dest, sha1, std::nullopt}); !r)
        return fail_msg("Fabric API " + api_version + " could not be downloaded: " + r.error().display());
    }
  }
  remove_stale_jars(mods, kFabricApiPrefix, jar_name);

  ctx.progress.report("mods", "Checking Simple Voice Chat");
  if (auto r =
          install_voice_chat(*ctx.snapshot.http, ctx.endpoints.modrinth, profile.input.mcVersion, mods, ctx.repair);
      !r) {
    // Voice chat is a comfort, not a requirement: the install goes on, and says so only
    // when the profile has no build of it at all.
    if (!find_installed_jar(mods, kVoiceChatPrefix))
      ctx.progress.report("mods", "Simple Voice Chat could not be installed: " + r.error().display());
  }
  return {};
}

}  // namespace qv
