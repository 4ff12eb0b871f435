#include "install/version.hpp"

#include "core/checks.hpp"
#include "core/store.hpp"
#include "core/strict_json.hpp"
#include "install/install.hpp"
#include "net/downloader.hpp"
#include "net/fetch_json.hpp"

namespace qv {

namespace {

using strict::Field;
using P = Field::Presence;

ManifestEntry read_manifest_entry(const JsonNode& v) {
  ManifestEntry e;
  strict::record(v, "struct ManifestEntry",
                 {
                     {"id", P::Required, [&](const JsonNode& n) { e.id = strict::string(n); }},
                     {"url", P::Required, [&](const JsonNode& n) { e.url = strict::string(n); }},
                     {"sha1", P::Optional, [&](const JsonNode& n) { e.sha1 = strict::optional(n, strict::string); }},
                 });
  return e;
}

Result<VersionJson> fetch_vanilla(const InstallContext& ctx, const std::string& mc, const std::filesystem::path& file) {
  const HttpClient& http = *ctx.snapshot.http;
  auto response = http.get_checked(ctx.endpoints.version_manifest + "/mc/game/version_manifest_v2.json");
  if (!response) return fail(response.error());
  auto manifest = read_manifest(response->body);
  if (!manifest) return fail(decode_error(manifest.error()));
  const ManifestEntry* entry = nullptr;
  for (const auto& e : manifest->versions) {
    if (e.id == mc) {
      entry = &e;
      break;
    }
  }
  if (!entry) return fail_msg("Minecraft " + mc + " does not exist.");
  if (auto r = download_file(http, DownloadTask{entry->url, file, entry->sha1, std::nullopt}); !r)
    return fail(r.error());
  auto loaded = load_cached_version(file);
  if (!loaded) return fail_msg("Could not read the Minecraft version file.");
  return std::move(*loaded);
}

Result<VersionJson> fetch_fabric(const InstallContext& ctx, const std::string& mc, const std::string& loader,
                                 const std::filesystem::path& file) {
  const std::string url = ctx.endpoints.fabric_meta + "/v2/versions/loader/" + mc + "/" + loader + "/profile/json";
  HttpRequest req;
  req.url = url;
  auto response = ctx.snapshot.http->send(req);
  if (!response) return fail(response.error());
  if (response->status == 400 || response->status == 404)
    return fail_msg("Fabric Loader " + loader + " is not available for Minecraft " + mc + ".");
  if (auto text = status_error_text(response->status, response->url)) return fail(AppError::http(*text));
  auto profile = read_version_json(response->body);
  if (!profile) return fail(decode_error(profile.error()));
  {
    // Another install may be writing the same shared file through the same temporary name.
    DestinationGuard writer(file);
    if (auto r = write_version_json(file, *profile); !r) return fail(r.error());
  }
  return std::move(*profile);
}

}  // namespace

std::expected<Manifest, std::string> read_manifest(std::string_view bytes) {
  return read_document(bytes, [](const JsonNode& v) {
    Manifest m;
    strict::record(
        v, "struct Manifest",
        {
            {"versions", P::Required, [&](const JsonNode& n) { m.versions = strict::list(n, read_manifest_entry); }},
        });
    return m;
  });
}

std::filesystem::path versions_dir(const std::filesystem::path& data_dir) { return data_dir / "shared" / "versions"; }

std::string fabric_profile_id(std::string_view loader_version, std::string_view mc_version) {
  return "fabric-loader-" + std::string(loader_version) + "-" + std::string(mc_version);
}

std::optional<VersionJson> load_cached_version(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  auto parsed = read_version_json(*bytes);
  if (parsed) return std::move(*parsed);
  quarantine_file(path);
  return std::nullopt;
}

Result<VersionSources> stage_version(const InstallContext& ctx) {
  const std::string& mc = ctx.profile.input.mcVersion;
  const std::string& loader = ctx.profile.input.loaderVersion;
  if (auto r = check_safe_name("Minecraft version", mc); !r) return fail(r.error());
  if (auto r = check_safe_name("Fabric Loader version", loader); !r) return fail(r.error());
  ctx.progress.report("version", "Loading version info");

  const auto root = versions_dir(ctx.snapshot.data_dir);
  const auto vanilla_file = root / mc / (mc + ".json");
  std::optional<VersionJson> vanilla;
  if (!ctx.repair) vanilla = load_cached_version(vanilla_file);
  if (!vanilla) {
    auto fetched = fetch_vanilla(ctx, mc, vanilla_file);
    if (!fetched) return fail(fetched.error());
    vanilla = std::move(*fetched);
  }

  const std::string fabric_id = fabric_profile_id(loader, mc);
  const auto fabric_file = root / fabric_id / (fabric_id + ".json");
  std::optional<VersionJson> fabric;
  if (!ctx.repair) fabric = load_cached_version(fabric_file);
  if (!fabric) {
    auto fetched = fetch_fabric(ctx, mc, loader, fabric_file);
    if (!fetched) return fail(fetched.error());
    fabric = std::move(*fetched);
  }
  return VersionSources{std::move(*vanilla), std::move(*fabric)};
}

}  // namespace qv
