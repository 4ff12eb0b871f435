#include "install/assets.hpp"

#include "core/checks.hpp"
#include "core/store.hpp"
#include "install/install.hpp"
#include "net/downloader.hpp"

namespace qv {

std::filesystem::path assets_dir(const std::filesystem::path& data_dir) { return data_dir / "shared" / "assets"; }

bool is_sha1_hex(std::string_view hash) {
  if (hash.size() != 40) return false;
  for (char c : hash) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string asset_object_url(std::string_view resources_base, std::string_view hash) {
  std::string base(resources_base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + std::string(hash.substr(0, 2)) + "/" + std::string(hash);
}

Result<std::string> stage_assets(const InstallContext& ctx, const VersionJson& merged) {
  if (!merged.assetIndex) return fail_msg("The Minecraft version has no asset index.");
  const AssetIndexRef& ref = *merged.assetIndex;
  if (auto r = check_safe_name("asset index", ref.id); !r) return fail(r.error());
  const auto root = assets_dir(ctx.snapshot.data_dir);
  const auto index_file = root / "indexes" / (ref.id + ".json");
  ctx.progress.report("assets", "Checking assets");

  // The index itself is always checked by its hash: it decides every other file of the stage.
  DownloadTask index_task{ref.url, index_file, ref.sha1, ref.size};
  if (!file_is_current(index_task, true)) {
    if (auto r = download_file(*ctx.snapshot.http, index_task); !r) return fail(r.error());
  }
  auto bytes = read_file_bytes(index_file);
  if (!bytes) return fail_msg("Could not read the asset index.");
  auto index = read_asset_index(*bytes);
  if (!index) {
    quarantine_file(index_file);
    return fail_msg("Could not read the asset index.");
  }

  std::vector<DownloadTask> tasks;
  tasks.reserve(index->objects.size());
  const auto objects = root / "objects";
  for (const auto& [name, object] : index->objects) {
    if (!is_sha1_hex(object.hash)) return fail_msg("The asset index contains an invalid hash.");
    const std::string prefix = object.hash.substr(0, 2);
    tasks.push_back(DownloadTask{asset_object_url(ctx.endpoints.resources, object.hash), objects / prefix / object.hash,
                                 object.hash, object.size});
  }
  if (auto r = download_all(*ctx.snapshot.http, std::move(tasks), 16, ctx.repair,
                            ctx.progress.counter("assets", "Downloading assets"), ctx.stop);
      !r)
    return fail(r.error());
  return ref.id;
}

}  // namespace qv
