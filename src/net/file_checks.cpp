// Whether a file at its destination can be kept: size, and the digests when verifying.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/text.hpp"
#include "net/downloader.hpp"

namespace qv {

bool sha1_matches(std::string_view expected, std::string_view actual) {
  if (expected.size() != actual.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (ascii_lower(expected[i]) != ascii_lower(actual[i])) return false;
  return true;
}

Result<std::string> sha1_file(const std::filesystem::path& path) { return hash_file(path, Digest::Kind::Sha1); }

Result<std::string> hash_file(const std::filesystem::path& path, Digest::Kind kind) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(io_error_from_errno(errno));
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  Digest digest(kind);
  // One buffer per checking thread, reused from file to file.
  constexpr std::size_t kBuffer = 256 * 1024;
  thread_local std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), kBuffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(io_error_from_errno(err));
    }
    digest.update(buffer.get(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return digest.hex();
}

bool file_is_current(const DownloadTask& task, bool verify) {
  struct stat st {};
  if (::stat(task.path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;  // a folder or a device is never a downloaded file
  if (task.size && *task.size != static_cast<std::uint64_t>(st.st_size)) return false;
  if (!verify) return true;
  if (task.sha1) {
    auto digest = sha1_file(task.path);
    if (!digest || !sha1_matches(*task.sha1, *digest)) return false;
  }
  if (task.sha512) {
    auto digest = hash_file(task.path, Digest::Kind::Sha512);
    if (!digest || !sha1_matches(*task.sha512, *digest)) return false;
  }
  return true;
}

}  // namespace qv
