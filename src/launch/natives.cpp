#include "launch/natives.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qv {

std::filesystem::path natives_dir(const std::filesystem::path& data_dir, const std::string& version_id) {
  return data_dir / "shared" / "natives" / version_id;
}

namespace {

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string zip_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// The file name an entry lands under, or none when the entry is skipped.
std::optional<std::string> target_name(std::string_view name) {
  if (name.empty() || name.back() == '/' || name.back() == '\\') return std::nullopt;
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  // Both separators count, as archives made on Windows use either.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  // A root ("/x") or a drive ("C:x") is not enclosed.
  if (parts.front().empty()) return std::nullopt;
  if (parts.front().size() >= 2 && parts.front()[1] == ':') return std::nullopt;
  int depth = 0;
  std::vector<std::string_view> kept;
  for (auto part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return std::nullopt;
      kept.pop_back();
      continue;
    }
    ++depth;
    kept.push_back(part);
  }
  if (kept.empty()) return std::nullopt;
  if (parts.front() == "META-INF") return std::nullopt;
  return std::string(kept.back());
}

// True when the file at the target holds exactly the entry's bytes, going by the size and
// CRC-32 that the archive's central directory gives. A file cut short by an extraction that
// failed half-way, or damaged since, does not.
bool holds_entry(const std::filesystem::path& target, const zip_stat_t& st) {
  if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_CRC)) return false;
  int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info {};
  bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<zip_uint64_t>(info.st_size) == st.size;
  uLong crc = ::crc32(0L, Z_NULL, 0);
  char buf[65536];
  while (same) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) same = false;
    if (n <= 0) break;
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(n));
  }
  ::close(fd);
  return same && crc == st.crc;
}

// Writes the data under a new name of its own in the folder and renames it over the target
// only once it is whole: a failed write leaves nothing behind, and two launches that extract
// the same file at once never write into each other's file.
Status write_whole_file(const std::filesystem::path& target, const std::string& data) {
  // A name of fixed length, so that a long file name cannot make it too long.
  std::string temp = (target.parent_path() / ".native-XXXXXX.part").string();
  // Created exclusively: a file or link planted at the name is never opened.
  int fd = ::mkostemps(temp.data(), 5, O_CLOEXEC);
  if (fd < 0) return fail(io_error_from_errno(errno));
  auto failed = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(io_error_from_errno(err));
  };
  if (::fchmod(fd, 0644) != 0) return failed(errno);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(io_error_from_errno(err));
  }
  // rename(2) replaces a link at the target itself, never the file it points at.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(io_error_from_errno(err));
  }
  return {};
}

Status extract_one(const std::filesystem::path& folder, const std::filesystem::path& archive,
                   std::set<std::string>& claimed) {
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(io_error_from_errno(errno));
  ::close(fd);
  int code = 0;
  std::unique_ptr<zip_t, ArchiveCloser> zip(zip_open(archive.c_str(), ZIP_RDONLY, &code));
  if (!zip) return fail(AppError::zip(zip_text(code)));
  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), index, ZIP_FL_ENC_RAW, &st) != 0) return fail(AppError::zip(zip_strerror(zip.get())));
    // Opening checks encryption, the local header and the method before any skip.
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(zip.get(), index, 0));
    if (!entry) return fail(AppError::zip(zip_strerror(zip.get())));
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
      return fail(AppError::zip("Unsupported compression method"));
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return fail(AppError::zip("Encrypted entry"));
    const char* raw = zip_get_name(zip.get(), index, ZIP_FL_ENC_RAW);
    if (!raw) return fail(AppError::zip(zip_strerror(zip.get())));
    std::string_view name(raw);
    auto file_name = target_name(name);
    if (!file_name) continue;
    // The first entry of a name, in the order of the list, owns it.
    if (!claimed.insert(*file_name).second) continue;
    std::filesystem::path target = folder / *file_name;
    std::error_code ec;
    auto status = std::filesystem::symlink_status(target, ec);
    if (std::filesystem::exists(status)) {
      // Only a regular file is ours to check and replace; anything else there is left alone.
      if (!std::filesystem::is_regular_file(status) || holds_entry(target, st)) continue;
    }

    std::string data;
    char buf[65536];
    for (;;) {
      zip_int64_t n = zip_fread(entry.get(), buf, sizeof buf);
      if (n < 0) {
        zip_error_t* err = zip_file_get_error(entry.get());
        if (zip_error_code_zip(err) == ZIP_ER_CRC) return fail(AppError::io("Invalid checksum"));
        return fail(AppError::io(zip_error_strerror(err)));
      }
      if (n == 0) break;
      data.append(buf, static_cast<std::size_t>(n));
    }
    if (auto r = write_whole_file(target, data); !r) return r;
  }
  return {};
}

}  // namespace

Status extract_natives(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& archives) {
  std::set<std::string> claimed;
  for (const auto& archive : archives) {
    if (auto r = extract_one(folder, archive, claimed); !r) return r;
  }
  return {};
}

}  // namespace qv
