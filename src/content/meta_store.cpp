#include "content/meta_store.hpp"

#include <memory>
#include <unordered_map>

#include "content/profile_files.hpp"
#include "core/store.hpp"
#include "core/strict_json.hpp"

namespace qv {

namespace fs = std::filesystem;

namespace {

using strict::Field;
using P = Field::Presence;

// One record in the fields of its table; the mods record adds `dependency`, which the
// resource-pack record skips like any key it does not list.
template <class T>
T read_record(const JsonNode& v) {
  T r{};
  auto text = [](std::string& out) { return [&out](const JsonNode& n) { out = strict::string(n); }; };
  auto icon = [&r](const JsonNode& n) { r.iconUrl = strict::optional(n, strict::string); };
  if constexpr (requires { r.dependency; }) {
    strict::record(v, "struct ModMeta",
                   {
                       {"projectId", P::Optional, text(r.projectId)},
                       {"versionId", P::Optional, text(r.versionId)},
                       {"versionNumber", P::Optional, text(r.versionNumber)},
                       {"title", P::Optional, text(r.title)},
                       {"iconUrl", P::Optional, icon},
                       {"dependency", P::Optional, [&r](const JsonNode& n) { r.dependency = strict::boolean(n); }},
                   });
    return r;
  }
  strict::record(v, "struct PackMeta",
                 {
                     {"projectId", P::Optional, text(r.projectId)},
                     {"versionId", P::Optional, text(r.versionId)},
                     {"versionNumber", P::Optional, text(r.versionNumber)},
                     {"title", P::Optional, text(r.title)},
                     {"iconUrl", P::Optional, icon},
                 });
  return r;
}

template <class T>
MetaStore<T> read_store_node(const JsonNode& v) {
  MetaStore<T> store;
  strict::record(v, "struct MetaStore",
                 {
                     {"files", P::Required,
                      [&](const JsonNode& n) {
                        if (n.kind != JsonNode::Kind::Object) strict::invalid_type(n, "a map");
                        // A repeated file name keeps the later record.
                        for (const auto& [name, record] : n.members)
                          store.files.insert_or_assign(name, read_record<T>(record));
                      }},
                 });
  return store;
}

template <class T>
MetaStore<T> load(const fs::path& instance_dir, const char* file_name) {
  const fs::path path = instance_dir / file_name;
  // Larger than any store the launcher writes: damaged, and never read into memory (the list
  // commands load the stores on the window's thread).
  if (larger_than_any_store(path)) {
    quarantine_file(path);
    return {};
  }
  auto bytes = read_file_bytes(path);
  if (!bytes) return {};
  auto store = read_document(*bytes, [](const JsonNode& v) { return read_store_node<T>(v); });
  if (store) return std::move(*store);
  quarantine_file(path);
  return {};
}

Json record_json(const ModMeta& m) {
  Json j = Json::object();
  j["projectId"] = m.projectId;
  j["versionId"] = m.versionId;
  j["versionNumber"] = m.versionNumber;
  j["title"] = m.title;
  j["iconUrl"] = m.iconUrl ? Json(*m.iconUrl) : Json(nullptr);
  j["dependency"] = m.dependency;
  return j;
}

Json record_json(const PackMeta& m) {
  Json j = Json::object();
  j["projectId"] = m.projectId;
  j["versionId"] = m.versionId;
  j["versionNumber"] = m.versionNumber;
  j["title"] = m.title;
  j["iconUrl"] = m.iconUrl ? Json(*m.iconUrl) : Json(nullptr);
  return j;
}

template <class T>
Json store_json(const MetaStore<T>& store) {
  Json files = Json::object();
  for (const auto& [name, record] : store.files) files[name] = record_json(record);  // map order: byte order
  Json j = Json::object();
  j["files"] = std::move(files);
  return j;
}

std::mutex& lock_for(const fs::path& path) {
  static std::mutex table_mutex;
  static std::unordered_map<std::string, std::unique_ptr<std::mutex>> table;
  std::lock_guard lock(table_mutex);
  auto& slot = table[fs::absolute(path).lexically_normal().native()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace

StoreLock::StoreLock(const fs::path& instance_dir, const char* file_name) : lock_(lock_for(instance_dir / file_name)) {}
StoreLock::~StoreLock() = default;

MetaStore<ModMeta> load_mods_meta(const fs::path& instance_dir) { return load<ModMeta>(instance_dir, kModsMetaFile); }
MetaStore<PackMeta> load_packs_meta(const fs::path& instance_dir) {
  return load<PackMeta>(instance_dir, kPacksMetaFile);
}

Result<std::string> mods_meta_text(const MetaStore<ModMeta>& store) { return to_pretty(store_json(store)); }
Result<std::string> packs_meta_text(const MetaStore<PackMeta>& store) { return to_pretty(store_json(store)); }

Status save_mods_meta(const fs::path& instance_dir, const MetaStore<ModMeta>& store) {
  return write_store(instance_dir / kModsMetaFile, store_json(store));
}
Status save_packs_meta(const fs::path& instance_dir, const MetaStore<PackMeta>& store) {
  return write_store(instance_dir / kPacksMetaFile, store_json(store));
}

}  // namespace qv
