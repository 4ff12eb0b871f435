#include "install/client.hpp"

#include "core/checks.hpp"
#include "core/text.hpp"
#include "install/install.hpp"
#include "install/mods.hpp"
#include "net/downloader.hpp"
#include "net/fetch_json.hpp"

namespace qv {

namespace fs = std::filesystem;

std::vector<FileEntry> read_file_entries(const JsonNode& v) {
  using P = strict::Field::Presence;
  return strict::list(v, [](const JsonNode& item) {
    FileEntry entry;
    strict::record(
        item, "struct FileEntry",
        {
            {"name", P::Required, [&](const JsonNode& n) { entry.name = strict::string(n); }},
            {"sha1", P::Optional, [&](const JsonNode& n) { entry.sha1 = strict::optional(n, strict::string); }},
        });
    return entry;
  });
}

std::string encode_file_name(std::string_view name) { return percent_encode(name, "+"); }

namespace {
bool is_release_name(std::string_view name) {
  std::string lower = ascii_lower(name);
  constexpr std::string_view prefix = kClientJarPrefix;
  return lower.size() >= 14 && lower.starts_with(prefix) && lower.ends_with(".jar") && lower[prefix.size()] >= '0' &&
         lower[prefix.size()] <= '9';
}
}  // namespace

std::optional<ClientRelease> pick_client_release(std::vector<FileEntry> entries, std::string_view downloads_base) {
  for (auto& e : entries) {
    if (!is_release_name(e.name)) continue;
    ClientRelease release;
    release.version = e.name.substr(kClientJarPrefix.size(), e.name.size() - kClientJarPrefix.size() - 4);
    release.url = std::string(downloads_base) + "/download/" + encode_file_name(e.name);
    if (e.sha1 && e.sha1->size() == 40) release.sha1 = std::move(e.sha1);
    return release;
  }
  return std::nullopt;
}

std::string installed_client_version(std::string_view jar_name) {
  while (jar_name.starts_with(kClientJarPrefix)) jar_name.remove_prefix(kClientJarPrefix.size());
  while (jar_name.ends_with(".jar")) jar_name.remove_suffix(4);
  return std::string(jar_name);
}

Result<std::string> stage_quorvane(const InstallContext& ctx) {
  ctx.progress.report("quorvane", "Checking Quorvane");
  auto instance = checked_instance_dir(ctx.snapshot.data_dir, ctx.profile.id);
  if (!instance) return fail(instance.error());
  const fs::path mods = mods_dir(*instance);
  const HttpClient& http = *ctx.snapshot.http;

  std::optional<AppError> unreachable;
  std::optional<ClientRelease> release;
  auto list = fetch_document(http, ctx.endpoints.downloads + "/api/files", kClientListTimeout);
  if (list) {
    auto entries = decode_body([&] { return read_file_entries(*list); });
    if (entries)
      release = pick_client_release(std::move(*entries), ctx.endpoints.downloads);
    else
      unreachable = entries.error();
  } else {
    unreachable = list.error();
  }

  if (!release) {
    auto installed = find_installed_jar(mods, kClientJarPrefix);
    if (!installed) {
      if (unreachable)
        return fail_msg("Quorvane could not be downloaded, the download server is not reachable (" +
                        unreachable->display() + ").");
      return fail_msg("The download server offers no Quorvane release yet.");
    }
    ctx.progress.report("quorvane", "Quorvane download server not reachable, using the installed version");
    return installed_client_version(*installed);
  }

  if (auto r = check_safe_name("Quorvane version", release->version); !r) return fail(r.error());
  const std::string jar_name = std::string(kClientJarPrefix) + release->version + ".jar";
  const fs::path dest = mods / jar_name;

  bool keep = false;
  if (std::error_code ec; fs::is_regular_file(dest, ec)) {
    if (!release->sha1) {
      keep = true;
    } else if (auto digest = sha1_file(dest)) {
      keep = sha1_matches(*release->sha1, *digest);
    }
  }
  if (!keep) {
    ctx.progress.report("quorvane", "Downloading Quorvane " + release->version);
    if (auto r = download_file(http, DownloadTask{release->url, dest, release->sha1, std::nullopt}); !r)
      return fail_msg("Quorvane could not be downloaded: " + r.error().display());
  }
  remove_stale_jars(mods, kClientJarPrefix, jar_name);
  return release->version;
}

}  // namespace qv
