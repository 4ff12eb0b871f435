#pragma once
// net's own: the ".part" file of one download as the sink of its transfer. The body is
// hashed and written piece by piece, a body longer than the declared size is refused as it
// arrives, and only a complete, verified file is renamed into place.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/crypto.hpp"
#include "core/error.hpp"
#include "net/downloader.hpp"
#include "net/http.hpp"

namespace qv {

class PartFile final : public BodySink {
 public:
  explicit PartFile(const DownloadTask& task);
  ~PartFile() override;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // An error answer's body is not written; any other answer's goes to a new ".part" file.
  bool begin(const HttpResponse& head) override;
  bool write(const char* data, std::size_t n) override;

  // After the whole body: the file exists (an empty body writes none) and its digests match.
  Status verify();
  // Renames the verified file into place, flushed to disk first when needs_flush.
  Status commit();
  // A failed exchange leaves no ".part" file behind: it holds no resumable state, and one
  // left by an endless body could fill the disk.
  void remove();

  // Why begin() or write() refused.
  std::optional<AppError> error;

 private:
  bool open();
  Status close(bool flush);

  const DownloadTask& task_;
  std::filesystem::path part_;
  int fd_ = -1;
  bool opened_ = false;   // this download created the ".part" file (and removes it on failure)
  bool discard_ = false;  // an error answer's body
  std::uint64_t received_ = 0;
  // Only the digests that the task declares are computed.
  std::optional<Digest> sha1_;
  std::optional<Digest> sha512_;
};

// Whether a file is flushed to disk before it is renamed into place. A game file with both a
// size and a hash is not: what a power loss can leave under its name (empty or short) fails the
// size check of every install, and wrong bytes of the right size fail the hash check of a
// repair, so it is fetched again. A durable file, which no install looks at again, and any
// other file could stay broken in that state and are flushed first.
// Flushing every file would put the whole download on the disk before an install ends, which
// on the install benchmark's disk doubles a cold install.
bool needs_flush(const DownloadTask& task);

// Runs a job on one of a few threads that wait for the disk on behalf of the transfer engines.
// A flush waits for the device; run one after the other on an engine's thread, thousands of
// small files would hold the downloads up, while flushes that run side by side share the file
// system's commits.
void on_flush_pool(std::function<void()> job);

}  // namespace qv
