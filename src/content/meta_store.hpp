#pragma once
// The two per-profile metadata stores beside the "mods" and "resourcepacks" folders: for every
// file installed from the catalogue, where it came from. Loading never fails (an unreadable
// file is an empty store; one that does not read is moved aside first); saving writes the
// pretty form through "<file>.tmp" and a rename.
//
// The stores are changed by synchronous list commands on the main thread and by install
// tasks at the same time, so every load-change-save of a store file runs under that file's
// own lock (StoreLock): two saves never share the ".tmp" file and no change is lost.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"

namespace qv {

inline constexpr const char* kModsMetaFile = "quorvane-mods.json";
inline constexpr const char* kPacksMetaFile = "quorvane-resourcepacks.json";

struct ModMeta {
  std::string projectId;
  std::string versionId;
  std::string versionNumber;
  std::string title;
  std::optional<std::string> iconUrl;
  bool dependency = false;
  bool operator==(const ModMeta&) const = default;
};

struct PackMeta {
  std::string projectId;
  std::string versionId;
  std::string versionNumber;
  std::string title;
  std::optional<std::string> iconUrl;
  bool operator==(const PackMeta&) const = default;
};

// file name -> record; std::map orders std::string keys by their bytes.
template <class T>
struct MetaStore {
  std::map<std::string, T> files;
};

MetaStore<ModMeta> load_mods_meta(const std::filesystem::path& instance_dir);
Status save_mods_meta(const std::filesystem::path& instance_dir, const MetaStore<ModMeta>& store);
MetaStore<PackMeta> load_packs_meta(const std::filesystem::path& instance_dir);
Status save_packs_meta(const std::filesystem::path& instance_dir, const MetaStore<PackMeta>& store);

// The saved text of a store (for tests and the save itself).
Result<std::string> mods_meta_text(const MetaStore<ModMeta>& store);
Result<std::string> packs_meta_text(const MetaStore<PackMeta>& store);

// The two stores by record type, for the steps that both kinds of content share.
template <class T>
struct MetaFile;
template <>
struct MetaFile<ModMeta> {
  static constexpr const char* name = kModsMetaFile;
  static MetaStore<ModMeta> load(const std::filesystem::path& dir) { return load_mods_meta(dir); }
  static Status save(const std::filesystem::path& dir, const MetaStore<ModMeta>& s) { return save_mods_meta(dir, s); }
};
template <>
struct MetaFile<PackMeta> {
  static constexpr const char* name = kPacksMetaFile;
  static MetaStore<PackMeta> load(const std::filesystem::path& dir) { return load_packs_meta(dir); }
  static Status save(const std::filesystem::path& dir, const MetaStore<PackMeta>& s) { return save_packs_meta(dir, s); }
};

// Holds the process-wide lock of one store file (instance folder + file name).
class StoreLock {
 public:
  StoreLock(const std::filesystem::path& instance_dir, const char* file_name);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

// The store as it is on disk, read under its lock (for a command that only reads it).
template <class T>
MetaStore<T> load_meta_locked(const std::filesystem::path& instance_dir) {
  StoreLock lock(instance_dir, MetaFile<T>::name);
  return MetaFile<T>::load(instance_dir);
}

// An install's change: drops `drop` (when given) and puts `meta` under `key`, applied under the
// store's lock to the store as it is then, since a list command may have pruned or saved it
// since the install loaded its copy.
template <class T>
Status store_put(const std::filesystem::path& instance_dir, const std::optional<std::string>& drop,
                 const std::string& key, const T& meta) {
  StoreLock lock(instance_dir, MetaFile<T>::name);
  auto store = MetaFile<T>::load(instance_dir);
  if (drop) store.files.erase(*drop);
  store.files.insert_or_assign(key, meta);
  return MetaFile<T>::save(instance_dir, store);
}

// A removal's change: the entry under `key` leaves the store, which is saved only if it had one.
template <class T>
Status store_erase(const std::filesystem::path& instance_dir, const std::string& key) {
  StoreLock lock(instance_dir, MetaFile<T>::name);
  auto store = MetaFile<T>::load(instance_dir);
  if (store.files.erase(key) == 0) return {};
  return MetaFile<T>::save(instance_dir, store);
}

// A list's change: every entry whose file was not seen leaves the store (the caller holds the
// store's lock); the store is saved only if an entry left.
template <class T, class Seen>
Status store_prune(const std::filesystem::path& instance_dir, MetaStore<T>& store, const Seen& seen) {
  auto removed = std::erase_if(store.files, [&](const auto& entry) { return !seen.contains(entry.first); });
  if (removed == 0) return {};
  return MetaFile<T>::save(instance_dir, store);
}

}  // namespace qv
