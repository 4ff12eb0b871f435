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
            {"size", P::Optional, [&](const JsonNode& n) { entry.size = strict::optional(n, strict::u64); }},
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
    release.size = e.size;
    return release;
  }
  return std::nullopt;
}

std::string installed_client_version(std::string_view jar_name) {
  while (jar_name.starts_with(kClientJarPrefix)) jar_name.remove_prefix(kClientJarPrefix.size());
  while (jar_name.ends_with(".jar")) jar_name.remove_suffix(4);
  return std::string(jar_name);
}

ClientListCheck::ClientListCheck(const HttpClient& http, std::string url, std::chrono::milliseconds timeout,
                                 std::stop_token stop)
    : result_(std::async(std::launch::async,
                         [http, url = std::move(url), timeout, stop = std::move(stop),
                          abandon = abandon_.get_token()]() -> Result<std::vector<FileEntry>> {
                           // Ended by the install's own stop or by an owner that no longer waits.
                           std::stop_source ended;
                           std::stop_callback on_stop(stop, [&] { ended.request_stop(); });
                           std::stop_callback on_abandon(abandon, [&] { ended.request_stop(); });
                           auto list = fetch_document(http, url, timeout, ended.get_token());
                           if (!list) return fail(list.error());
                           return decode_body([&] { return read_file_entries(*list); });
                         })) {}

ClientListCheck::~ClientListCheck() {
  abandon_.request_stop();
  if (result_.valid()) result_.wait();
}

Result<std::vector<FileEntry>> ClientListCheck::wait() { return result_.get(); }

namespace {

// A start whose client jar is in place does not wait long for the server; an install without
// the jar, or a repair, gives it the full time.
bool quick_client_check(const InstallContext& ctx) {
  if (ctx.repair) return false;
  auto instance = checked_instance_dir(ctx.snapshot.data_dir, ctx.profile.id);
  return instance && find_installed_jar(mods_dir(*instance), kClientJarPrefix).has_value();
}

std::unique_ptr<ClientListCheck> start_check(const InstallContext& ctx, bool quick) {
  return std::make_unique<ClientListCheck>(*ctx.snapshot.http, ctx.endpoints.downloads + "/api/files",
                                           quick ? kQuickCheckTimeout : kClientListTimeout, ctx.stop);
}

}  // namespace

std::unique_ptr<ClientListCheck> start_quick_client_list_check(const InstallContext& ctx) {
  if (!quick_client_check(ctx)) return nullptr;
  return start_check(ctx, true);
}

Result<std::string> stage_quorvane(const InstallContext& ctx, std::unique_ptr<ClientListCheck> list) {
  ctx.progress.report("quorvane", "Checking Quorvane");
  auto instance = checked_instance_dir(ctx.snapshot.data_dir, ctx.profile.id);
  if (!instance) return fail(instance.error());
  const fs::path mods = mods_dir(*instance);
  const HttpClient& http = *ctx.snapshot.http;

  if (!list) list = start_check(ctx, quick_client_check(ctx));
  std::optional<AppError> unreachable;
  std::optional<ClientRelease> release;
  if (auto entries = list->wait())
    release = pick_client_release(std::move(*entries), ctx.endpoints.downloads);
  else
    unreachable = entries.error();
  list.reset();

  if (!release) {
    auto installed = find_installed_jar(mods, kClientJarPrefix);
    if (!installed) {
      if (unreachable)
        return fail_msg("Quorvane could not be downloaded, the download server is not reachable (" +
                        unreachable->display() + ").");
      return fail_msg("The download server offers no Quorvane release yet.");
    }
    ctx.progress.report("quorvane", unreachable
                                        ? "Quorvane download server not reachable, using the installed version"
                                        : "The download server lists no Quorvane release, using the installed version");
    return installed_client_version(*installed);
  }

  if (auto r = check_safe_name("Quorvane version", release->version); !r) return fail(r.error());
  const std::string jar_name = std::string(kClientJarPrefix) + release->version + ".jar";
  const fs::path dest = mods / jar_name;

  // The server's hash is checked on every run; without one, a repair checks the listed size
  // and that the jar reads as a whole archive.
  bool keep = false;
  if (std::error_code ec; fs::is_regular_file(dest, ec))
    keep = (!release->sha1 && !ctx.repair) || jar_is_sound(dest, release->sha1, release->size);
  if (!keep) {
    ctx.progress.report("quorvane", "Downloading Quorvane " + release->version);
    if (auto r = download_file(http, DownloadTask{release->url, dest, release->sha1, std::nullopt}); !r)
      return fail_msg("Quorvane could not be downloaded: " + r.error().display());
  }
  remove_stale_jars(mods, kClientJarPrefix, jar_name);
  return release->version;
}

Result<std::string> stage_quorvane(const InstallContext& ctx) { return stage_quorvane(ctx, nullptr); }

}  // namespace qv
