#include "net/part_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/store.hpp"

namespace qv {

namespace fs = std::filesystem;

PartFile::PartFile(const DownloadTask& task) : task_(task), part_(task.path) {
  part_ += ".part";
  if (task.sha1) sha1_.emplace(Digest::Kind::Sha1);
  if (task.sha512) sha512_.emplace(Digest::Kind::Sha512);
}

PartFile::~PartFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool PartFile::open() {
  // A stale ".part" file, or a link planted at its name, is never written through.
  fd_ = create_fresh_file(part_);
  if (fd_ < 0) {
    error = io_error_from_errno(errno);
    return false;
  }
  opened_ = true;
  return true;
}

bool PartFile::begin(const HttpResponse& head) {
  discard_ = head.status >= 400 && head.status < 600;
  return discard_ || open();
}

bool PartFile::write(const char* data, std::size_t len) {
  if (discard_) return true;
  // A body longer than the declared size is refused at once, before it is written: an
  // endless body must not fill the disk.
  received_ += len;
  if (task_.size && received_ > *task_.size) {
    error = AppError::msg("Download is larger than expected: " + task_.url + " sent more than " +
                          std::to_string(*task_.size) + " bytes.");
    return false;
  }
  // Each piece is hashed, then written in full, before the next one is read.
  if (sha1_) sha1_->update(data, len);
  if (sha512_) sha512_->update(data, len);
  if (int err = write_all(fd_, data, len)) {
    error = io_error_from_errno(err);
    return false;
  }
  return true;
}

Status PartFile::verify() {
  if (!opened_ && !open()) return fail(*error);  // a head without a body: an empty file
  if ((sha1_ && !sha1_matches(*task_.sha1, sha1_->hex())) || (sha512_ && !sha1_matches(*task_.sha512, sha512_->hex())))
    return fail(AppError::msg("Checksum mismatch for " + task_.url));
  return {};
}

// Closes the temporary file, flushed to disk first when `flush`; a failure is an Io error.
Status PartFile::close(bool flush) {
  if (fd_ < 0) return {};
  int rc = flush ? ::fdatasync(fd_) : 0;
  int err = errno;
  if (::close(fd_) != 0 && rc == 0) {
    rc = -1;
    err = errno;
  }
  fd_ = -1;
  if (rc != 0) return fail(io_error_from_errno(err));
  return {};
}

Status PartFile::commit() {
  Status closed = close(needs_flush(task_));
  if (closed && ::rename(part_.c_str(), task_.path.c_str()) != 0) closed = fail(io_error_from_errno(errno));
  if (!closed) {
    remove();
    return closed;
  }
  opened_ = false;  // it is the destination now
  return {};
}

void PartFile::remove() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!opened_) return;
  ::unlink(part_.c_str());
  opened_ = false;
}

bool needs_flush(const DownloadTask& task) { return task.durable || !((task.sha1 || task.sha512) && task.size); }

namespace {

class FlushPool {
 public:
  explicit FlushPool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this](std::stop_token stop) { work(stop); });
  }
  ~FlushPool() {
    for (auto& w : workers_) w.request_stop();
    wake_.notify_all();
  }
  void submit(std::function<void()> job) {
    {
      std::lock_guard lk(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void work(std::stop_token stop) {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lk(mutex_);
        wake_.wait(lk, stop, [&] { return !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopped
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::jthread> workers_;  // last: joined before the queue goes away
};

}  // namespace

void on_flush_pool(std::function<void()> job) {
  static FlushPool pool(16);
  pool.submit(std::move(job));
}

}  // namespace qv
