#pragma once
// Puts files from the web into the data directory: one file with retries through a ".part"
// file and a streamed SHA-1 check, and the bounded-parallel check-and-download pass.
// A pass reports its count through a callback of the caller's and may be given a stop token:
// a stop requested while it runs ends every transfer of the pass with the failure "Cancelled.".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.hpp"
#include "core/error.hpp"
#include "net/http.hpp"

namespace qv {

struct DownloadTask {
  std::string url;
  std::filesystem::path path;
  std::optional<std::string> sha1;    // hex, compared ignoring ASCII case; not 40 long never matches
  std::optional<std::uint64_t> size;  // a longer body is refused as it arrives; a shorter file is not current
  std::optional<std::string> sha512 = std::nullopt;  // hex like sha1 (128 long); checked as well when given
  // Flushed to disk before its rename whatever it declares: a file that nothing checks again
  // once it is in place (a mod or resource pack) must never stand short under its name.
  bool durable = false;
};

// Holds the process-wide writer lock of one destination file for its lifetime, waiting while
// another holder has it. Downloads take the same lock, so a file under "shared" that several
// installs write (a download, or a description written by the install itself) has one writer
// at a time.
class DestinationGuard {
 public:
  explicit DestinationGuard(const std::filesystem::path& destination);
  ~DestinationGuard();
  DestinationGuard(const DestinationGuard&) = delete;
  DestinationGuard& operator=(const DestinationGuard&) = delete;

 private:
  std::string key_;
};

// Equal length and equal ignoring ASCII case.
bool sha1_matches(std::string_view expected, std::string_view actual);

// Up to three attempts (waits of 400, 800, 1200 ms after each failed one); the destination
// changes only by the final rename of a complete, verified file. Addresses, redirects included,
// must be https or loopback. While another download of the same destination runs, this one
// waits for it and then keeps its file when that file passes the hash check.
Status download_file(const HttpClient& http, const DownloadTask& task, std::stop_token stop = {});

// Whether the file at the destination can be kept; never fails.
bool file_is_current(const DownloadTask& task, bool verify);

// SHA-1 of a whole file as 40 lower-case hex digits, or the read error (Io).
Result<std::string> sha1_file(const std::filesystem::path& path);
// The same with another digest (SHA-512: 128 hex digits).
Result<std::string> hash_file(const std::filesystem::path& path, Digest::Kind kind);

// (done, total): called with (0, total) once the checks are over and again after each finished
// download, one call at a time.
using DownloadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Dedupe by destination, check up to 32 at once, download what is not current with at most
// max(limit, 1) transfers at once, reporting the count through progress (may be empty).
// The first failed download ends the pass with Msg "{error} ({url})"; a stop ends it with
// "Cancelled.". Once a download holds its destination it looks at the file again, as another
// install may have fetched it meanwhile.
Status download_all(const HttpClient& http, std::vector<DownloadTask> tasks, std::size_t limit, bool verify,
                    const DownloadProgress& progress, std::stop_token stop = {});

}  // namespace qv
