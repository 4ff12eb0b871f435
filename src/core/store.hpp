#pragma once
// The one rule by which the launcher's JSON files are written (pretty, to "<file>.tmp",
// flushed to disk, then renamed over the file) and read (a file that cannot be parsed is
// moved aside as "<file>.corrupt-%Y%m%d-%H%M%S" and the caller goes on with defaults).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qv {

// A failed write removes its ".tmp" file; a disk that is full (or over quota) fails with a
// text that names the store.
Status write_store(const std::filesystem::path& path, const Json& value);
// Writes the store only when the file does not already hold exactly this text, so that an
// unchanged store costs no disk space (a start on a full disk does not fail).
Status write_store_if_changed(const std::filesystem::path& path, const Json& value);

// Writes the bytes to "<path>.tmp", flushes them, gives the file `mode` when one is given and
// renames it over the path: a failed write leaves the old file whole. The folder must exist.
// Whatever is at "<path>.tmp" beforehand is removed, never written through (a link there
// leaves the file it points to as it was).
Status replace_file(const std::filesystem::path& path, std::string_view bytes,
                    std::optional<std::filesystem::perms> mode = std::nullopt);

// Creates a new file at path for writing (mode 0644, close-on-exec) and answers its
// descriptor, or -1 with errno set. Whatever has the name now (a file left by an interrupted
// write, or a link planted to have the launcher write elsewhere) is removed first, and the file
// is created only where nothing is: an existing name, a link included, is never opened for
// writing, so the file a link points to keeps its bytes.
int create_fresh_file(const std::filesystem::path& path);
// Writes all n bytes, going on after interruptions: 0, or the errno value of the failure.
int write_all(int fd, const char* data, std::size_t n);

// The largest store the launcher reads (settings, profiles, accounts): far above any it
// writes, so a larger file is damaged and is never read into memory.
inline constexpr std::size_t kMaxStoreBytes = std::size_t{16} << 20;

// The whole file as bytes, or none when it cannot be read for any reason: missing, no
// regular file, unreadable, or larger than max_bytes (checked before reading it whole).
std::optional<std::string> read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes = kMaxJsonBytes);

// Moves a damaged file aside under its quarantine name, with "-1", "-2", ... appended when
// that name is taken (never replacing an earlier copy); a failed rename is ignored.
void quarantine_file(const std::filesystem::path& path);
// "<file>.corrupt-%Y%m%d-%H%M%S" for now, before any suffix.
std::filesystem::path quarantine_path(const std::filesystem::path& path);

// Moves the file aside like a damaged one when something exists at the path that cannot be
// read (no permission, a folder in its place), so that the next save cannot replace it
// unseen; true when it did. A missing file is left alone.
bool quarantine_if_unreadable(const std::filesystem::path& path);

// Reads a store: none when unreadable; none after quarantine when it does not parse or
// the reader refuses it (the reader throws JsonReadError).
template <class T>
std::optional<T> read_store(const std::filesystem::path& path, const std::function<T(const Json&)>& reader) {
  // A store larger than any the launcher writes is damaged; it is never read into memory.
  std::error_code ec;
  if (auto size = std::filesystem::file_size(path, ec); !ec && size > kMaxStoreBytes) {
    quarantine_file(path);
    return std::nullopt;
  }
  auto bytes = read_file_bytes(path, kMaxStoreBytes);
  if (!bytes) return std::nullopt;
  auto parsed = parse_strict_value(*bytes);
  if (parsed) {
    try {
      return reader(*parsed);
    } catch (const JsonReadError&) {
    } catch (const nlohmann::json::exception&) {
    }
  }
  quarantine_file(path);
  return std::nullopt;
}

}  // namespace qv
