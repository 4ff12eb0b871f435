#include "core/store.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/checks.hpp"
#include "core/clock.hpp"

namespace qv {

namespace {
// 0, or the errno value of the first failure.
int write_all_synced(const std::filesystem::path& path, std::string_view text,
                     std::optional<std::filesystem::perms> mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  // The ".tmp" file may be left from an earlier run with other bits: set them on the open file.
  if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return err;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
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

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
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
    if (i > 0) target += "-" + std::to_string(i);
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
