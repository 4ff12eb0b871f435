#include "core/store.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/checks.hpp"
#include "core/clock.hpp"

namespace qv {

namespace {
// 0, or the errno value of the first failure.
int write_all_synced(const std::filesystem::path& path, std::string_view text,
                     std::optional<std::filesystem::perms> mode) {
  // Should the ".tmp" name reappear between its removal and the creation, the save fails
  // rather than writing through it.
  int fd = create_fresh_file(path);
  if (fd < 0) return errno;
  if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  if (int err = write_all(fd, text.data(), text.size())) {
    ::close(fd);
    return err;
  }
  // Flushed before the rename, so a crash can never leave an empty store behind.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  if (::close(fd) != 0) return errno;
  return 0;
}

// An out-of-space failure names the file, so that the player knows what could not be saved.
AppError store_write_error(int err, const std::filesystem::path& path) {
  AppError e = io_error_from_errno(err);
  if (err == ENOSPC || err == EDQUOT) e.cause += " while writing " + path_text(path);
  return e;
}

Status write_text(const std::filesystem::path& path, const std::string& text) {
  if (path.has_parent_path()) {
    if (auto r = create_dir_all(path.parent_path()); !r) return r;
  }
  return replace_file(path, text);
}
}  // namespace

int create_fresh_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

int write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

Status replace_file(const std::filesystem::path& path, std::string_view bytes,
                    std::optional<std::filesystem::perms> mode) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  if (int err = write_all_synced(tmp, bytes, mode); err != 0) {
    ::unlink(tmp.c_str());  // an empty or partial ".tmp" helps nobody and takes space
    return fail(store_write_error(err, path));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(store_write_error(err, path));
  }
  if (path.has_parent_path()) {
    int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return {};
}

Status write_store(const std::filesystem::path& path, const Json& value) {
  auto text = to_pretty(value);
  if (!text) return fail(text.error());
  return write_text(path, *text);
}

Status write_store_if_changed(const std::filesystem::path& path, const Json& value) {
  auto text = to_pretty(value);
  if (!text) return fail(text.error());
  if (auto current = read_file_bytes(path); current && *current == *text) return {};
  return write_text(path, *text);
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking, so that a pipe in the file's place cannot hold the open (it is refused below
  // as no regular file); on a regular file the flag changes nothing.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The size is taken from the open file, and no more than the cap (and one byte to tell a
  // longer file) is ever read: a file that grows meanwhile is refused, not loaded.
  struct stat st {};
  std::string out;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= max_bytes;
  if (ok) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
    ok = out.size() <= max_bytes;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

std::filesystem::path quarantine_path(const std::filesystem::path& path) {
  std::filesystem::path q = path;
  q += ".corrupt-" + local_stamp_now();
  return q;
}

bool quarantine_if_unreadable(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return false;
  if (read_file_bytes(path)) return false;
  quarantine_file(path);
  return true;
}

void quarantine_file(const std::filesystem::path& path) {
  // Two damages found within one second share a stamp: the later copy gets "-1", "-2", ...
  // so that no quarantined copy is ever replaced. The rename refuses an existing target
  // itself, so two processes cannot both take one name.
  const std::filesystem::path base = quarantine_path(path);
  constexpr int kTries = 1000;
  for (int i = 0; i < kTries; ++i) {
    std::filesystem::path target = base;
    if (i > 0) {
      // Two appends, not "-" + number: GCC 12 at -O3 takes that temporary for an overlapping copy.
      target += "-";
      target += std::to_string(i);
    }
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return;  // the file stays where it is
    // A file system without RENAME_NOREPLACE: look first, then rename.
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) continue;
    std::filesystem::rename(path, target, ec);
    return;
  }
}

}  // namespace qv
