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

}  // namespace qv
