#include "core/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/checks.hpp"
#include "core/clock.hpp"

namespace qv {

namespace {
Status write_all_synced(const std::filesystem::path& path, std::string_view text,
                        std::optional<std::filesystem::perms> mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(io_error_from_errno(errno));
  // The ".tmp" file may be left from an earlier run with other bits: set them on the open file.
  if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) {
    int err = errno;
    ::close(fd);
    return fail(io_error_from_errno(err));
  }
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(io_error_from_errno(err));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so a crash can never leave an empty store behind.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail(io_error_from_errno(err));
  }
  if (::close(fd) != 0) return fail(io_error_from_errno(errno));
  return {};
}
}  // namespace

Status write_store(const std::filesystem::path& path, const Json& value) {
  if (path.has_parent_path()) {
    if (auto r = create_dir_all(path.parent_path()); !r) return r;
  }
  auto text = to_pretty(value);
  if (!text) return fail(text.error());
  return replace_file(path, *text);
}

Status replace_file(const std::filesystem::path& path, std::string_view bytes,
                    std::optional<std::filesystem::perms> mode) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  if (auto r = write_all_synced(tmp, bytes, mode); !r) return r;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(io_error_from_errno(errno));
  if (path.has_parent_path()) {
    int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return {};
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

void quarantine_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::rename(path, quarantine_path(path), ec);
}

}  // namespace qv
