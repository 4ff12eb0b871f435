#include "net/downloader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "core/checks.hpp"
#include "core/crypto.hpp"
#include "core/text.hpp"
#include "net/easy.hpp"
#include "net/url.hpp"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kRetryStep{400};  // wait after attempt n: n * 400 ms
constexpr std::size_t kMaxChecks = 32;
constexpr long kMaxRedirects = 10;
constexpr std::chrono::milliseconds kLockPoll{10};
constexpr std::chrono::milliseconds kFlushPoll{1};

// ---- one writer per destination ----
//
// Installs of different profiles share the files under "shared". Two passes that fetch the
// same destination at the same time would write the same ".part" file; the second of them
// waits for the first and then looks at the file again.
class DestinationLocks {
 public:
  bool try_lock(const std::string& key) {
    std::lock_guard lk(mutex_);
    return held_.insert(key).second;
  }
  void lock(const std::string& key) {
    std::unique_lock lk(mutex_);
    released_.wait(lk, [&] { return !held_.contains(key); });
    held_.insert(key);
  }
  void unlock(const std::string& key) {
    {
      std::lock_guard lk(mutex_);
      held_.erase(key);
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::unordered_set<std::string> held_;
};

DestinationLocks& destination_locks() {
  static DestinationLocks locks;
  return locks;
}

// The destination as one absolute, normalised path, so that two spellings of one file share a
// lock. Purely lexical: the installs name their files under one data directory, and a lock key
// must not cost a walk through the file system for each of thousands of files.
std::string lock_key(const fs::path& path) {
  std::error_code ec;
  fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
  if (ec) abs = path;
  return abs.lexically_normal().string();
}

// Component-by-component identity of a destination, for the dedupe of one pass.
std::string component_key(const fs::path& path) {
  std::string key;
  for (const auto& part : path) {
    key += part.native();
    key += '\0';
  }
  return key;
}

fs::path part_path(const fs::path& dest) {
  fs::path p = dest;
  p += ".part";
  return p;
}

// ---- one HTTP exchange of one attempt ----
//
// Redirects are followed here rather than by curl, so that a hop to an address that is not
// https (or loopback) is refused before any request goes to it.
struct Transfer {
  const DownloadTask* task = nullptr;
  std::string url;  // this hop's address
  long redirects = 0;
  std::stop_token stop;
  CURL* easy = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};

  enum class Body { Pending, Discard, File };
  Body body = Body::Pending;
  bool head_done = false;
  bool has_location = false;
  long status = 0;
  int fd = -1;
  bool part_opened = false;  // this exchange created the ".part" file (and removes it on failure)
  std::uint64_t received = 0;
  // Only the digests that the task declares are computed.
  std::optional<Digest> sha1;
  std::optional<Digest> sha512;
  std::optional<AppError> local_error;  // a file failure inside a curl callback

  ~Transfer() {
    if (fd >= 0) ::close(fd);
    if (easy) curl_easy_cleanup(easy);
  }

  bool open_part() {
    fs::path part = part_path(task->path);
    // Whatever sits at that name (a stale file, or a link planted to make the launcher write
    // elsewhere) is removed, and the new file is created only where nothing is: a link is
    // never followed, and the file it points to keeps its bytes.
    if (::unlink(part.c_str()) != 0 && errno != ENOENT) {
      local_error = io_error_from_errno(errno);
      return false;
    }
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      local_error = io_error_from_errno(errno);
      return false;
    }
    part_opened = true;
    body = Body::File;
    return true;
  }

  bool write_piece(const char* data, std::size_t len) {
    while (len > 0) {
      ssize_t n = ::write(fd, data, len);
      if (n < 0) {
        if (errno == EINTR) continue;
        local_error = io_error_from_errno(errno);
        return false;
      }
      data += n;
      len -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Closes the temporary file, flushed to disk first when `flush`; a failure is an Io error.
  Status close_part(bool flush = false) {
    if (fd < 0) return {};
    int rc = flush ? ::fdatasync(fd) : 0;
    int err = errno;
    if (::close(fd) != 0 && rc == 0) {
      rc = -1;
      err = errno;
    }
    fd = -1;
    if (rc != 0) return fail(io_error_from_errno(err));
    return {};
  }

  // A failed exchange leaves no ".part" file behind: it holds no resumable state, and one
  // left by an endless body could fill the disk.
  void remove_part() {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
    if (!part_opened) return;
    ::unlink(part_path(task->path).c_str());
    part_opened = false;
  }
};

size_t on_header_piece(Transfer* t, char* data, size_t len) {
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {  // a new response head (after an informational one)
    t->has_location = false;
    return len;
  }
  if (line.size() >= 9) {
    std::string name;
    for (char c : line.substr(0, 9)) name += ascii_lower(c);
    if (name == "location:") t->has_location = true;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return len;  // the real head follows
    t->status = code;
    t->head_done = true;
    if ((code >= 300 && code < 400 && t->has_location) || (code >= 400 && code < 600)) {
      t->body = Transfer::Body::Discard;
    } else if (!t->open_part()) {
      return 0;  // aborts the transfer; local_error says why
    }
  }
  return len;
}

size_t on_body_piece(Transfer* t, char* data, size_t len) {
  if (t->body == Transfer::Body::Discard) return len;
  if (t->body == Transfer::Body::Pending && !t->open_part()) return 0;
  // A body longer than the declared size is refused at once, before it is written: an
  // endless body must not fill the disk.
  t->received += len;
  if (t->task->size && t->received > *t->task->size) {
    t->local_error = AppError::msg("Download is larger than expected: " + t->task->url + " sent more than " +
                                   std::to_string(*t->task->size) + " bytes.");
    return 0;
  }
  // Each piece is hashed, then written in full, before the next one is read.
  if (t->sha1) t->sha1->update(data, len);
  if (t->sha512) t->sha512->update(data, len);
  if (!t->write_piece(data, len)) return 0;
  return len;
}

// No exception may unwind through libcurl's C frames: a callback reports failure by its
// return value, with the reason in local_error.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    return on_header_piece(t, data, size * n);
  } catch (...) {
    t->local_error = AppError::msg("Out of memory.");
    return 0;
  }
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    return on_body_piece(t, data, size * n);
  } catch (...) {
    t->local_error = AppError::msg("Out of memory.");
    return 0;
  }
}

// Called by curl while the exchange runs; a non-zero return ends it once a stop is requested.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

// Sets up the exchange for t->url on a handle of the shared client. Refuses an address that
// is not https or loopback before anything is sent.
Status prepare(const HttpClient& http, Transfer& t, void* owner) {
  if (!is_secure_or_loopback_url(t.url))
    return fail(AppError::http(HttpClient::send_error_text(t.url, "only https addresses are allowed")));
  HttpRequest req;
  req.url = t.url;
  t.easy = EasyHandles::make(http, req);
  if (!t.easy) return fail(AppError::http(HttpClient::send_error_text(t.url, "no transfer handle")));
  curl_easy_setopt(t.easy, CURLOPT_BUFFERSIZE, 64L * 1024L);
  curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(t.easy, CURLOPT_PRIVATE, owner);
  if (t.stop.stop_possible()) {
    curl_easy_setopt(t.easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(t.easy, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(t.easy, CURLOPT_NOPROGRESS, 0L);
  }
  return {};
}

// What became of a finished exchange.
struct Finish {
  enum class Kind { Verified, Redirect, Failed } kind;
  std::string next_url;
  std::optional<AppError> error;
};

Finish finish(Transfer& t, CURLcode rc) {
  auto failed = [&t](AppError e) {
    t.remove_part();
    return Finish{Finish::Kind::Failed, {}, std::move(e)};
  };
  if (t.local_error) return failed(*t.local_error);
  if (rc != CURLE_OK) {
    std::string detail = t.errbuf[0] ? t.errbuf : curl_easy_strerror(rc);
    if (t.head_done)
      return failed(AppError::http("error reading the response body for url (" + t.url + "): " + detail));
    return failed(AppError::http(HttpClient::send_error_text(t.url, detail)));
  }
  if (t.status >= 300 && t.status < 400 && t.has_location) {
    char* next = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &next);
    if (!next || !*next)
      return failed(AppError::http(HttpClient::send_error_text(t.url, "redirect without a usable address")));
    if (!is_secure_or_loopback_url(next))
      return failed(AppError::http(HttpClient::send_error_text(t.url, "redirected to an address that is not https")));
    if (t.redirects >= kMaxRedirects)
      return failed(AppError::http(HttpClient::send_error_text(t.url, "too many redirects")));
    return Finish{Finish::Kind::Redirect, next, std::nullopt};
  }
  if (auto text = status_error_text(t.status, t.url)) return failed(AppError::http(*text));
  const fs::path part = part_path(t.task->path);
  if (t.body != Transfer::Body::File) {  // a head without a body callback: an empty file
    if (!t.open_part()) return failed(*t.local_error);
  }
  if ((t.sha1 && !sha1_matches(*t.task->sha1, t.sha1->hex())) ||
      (t.sha512 && !sha1_matches(*t.task->sha512, t.sha512->hex())))
    return failed(AppError::msg("Checksum mismatch for " + t.task->url));
  return Finish{Finish::Kind::Verified, {}, std::nullopt};
}

// Whether a file is flushed to disk before it is renamed into place. A file with both a size
// and a hash is not: what a power loss can leave under its name (empty or short) fails the size
// check of every install, and wrong bytes of the right size fail the hash check of a repair, so
// it is fetched again. Any other file could pass a check in that state and is flushed first.
// Flushing every file would put the whole download on the disk before an install ends, which
// on the install benchmark's disk doubles a cold install.
bool needs_flush(const DownloadTask& task) { return !((task.sha1 || task.sha512) && task.size); }

// Renames the verified ".part" file into place, flushed to disk first when needs_flush.
// Flushing commits run on the flush pool.
Status commit(Transfer& t) {
  const fs::path part = part_path(t.task->path);
  Status closed = t.close_part(needs_flush(*t.task));
  if (closed && ::rename(part.c_str(), t.task->path.c_str()) != 0) closed = fail(io_error_from_errno(errno));
  if (!closed) {
    t.remove_part();
    return closed;
  }
  t.part_opened = false;  // it is the destination now
  return {};
}

// A few threads that wait for the disk on behalf of the transfer engines. A flush waits for
// the device; run one after the other on an engine's thread, thousands of small files would
// hold the downloads up, while flushes that run side by side share the file system's commits.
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

FlushPool& flush_pool() {
  static FlushPool pool(16);
  return pool;
}

// ---- the transfer engine: bounded parallel downloads with retries on one thread ----

// When a download looks at its destination again once it holds the destination's lock.
struct Recheck {
  bool always = false;  // else only when another download of the same file was waited for
  bool verify = true;
};

// What the engines of one pass share: the queue in start order, the first failure, and the
// completion callback, which runs under the pass's lock (the progress callback is not shared).
struct Failure {
  const DownloadTask* task;  // none when the pass was stopped
  AppError error;
};

class Pass {
 public:
  Pass(const std::vector<const DownloadTask*>& queue, const std::function<void()>& on_done)
      : queue_(queue), on_done_(on_done) {}

  // The next task to start, or none when every task has been started.
  const DownloadTask* take() {
    std::size_t i = next_.fetch_add(1);
    return i < queue_.size() ? queue_[i] : nullptr;
  }
  bool stopped() const { return stopped_.load(); }
  void done() {
    std::lock_guard lk(mutex_);
    if (on_done_) on_done_();
  }
  // Keeps the first failure and wakes every engine so that it abandons its downloads.
  void fail(Failure f) {
    std::lock_guard lk(mutex_);
    if (!failure_) failure_ = std::move(f);
    stopped_ = true;
    for (CURLM* m : multis_) curl_multi_wakeup(m);
  }
  void attach(CURLM* m) {
    std::lock_guard lk(mutex_);
    multis_.push_back(m);
  }
  void detach(CURLM* m) {
    std::lock_guard lk(mutex_);
    std::erase(multis_, m);
  }
  // A stop of the caller's: recorded like a failure (unless one came first).
  void cancel() { fail({nullptr, cancelled_error()}); }
  std::optional<Failure> failure() {
    std::lock_guard lk(mutex_);
    return failure_;
  }

 private:
  const std::vector<const DownloadTask*>& queue_;
  const std::function<void()>& on_done_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::optional<Failure> failure_;
  std::vector<CURLM*> multis_;
};

// One multi handle driving up to `slots` downloads, each with its retries, on one thread.
class Engine {
 public:
  Engine(const HttpClient& http, Recheck recheck, Pass& pass, std::stop_token stop)
      : http_(http), recheck_(recheck), pass_(pass), stop_(std::move(stop)), multi_(curl_multi_init()) {
    if (multi_) {
      curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kPooledConnections);
      pass_.attach(multi_);
    }
  }
  ~Engine() {
    for (auto& job : active_) abandon(*job);
    sync_folders();
    if (multi_) {
      pass_.detach(multi_);
      curl_multi_cleanup(multi_);
    }
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Takes tasks from the pass in its order, with at most `slots` in progress here, until the
  // queue is used up or the pass stops. A task that fails all its attempts stops the pass.
  void run(std::size_t slots) {
    if (!multi_) {
      if (const DownloadTask* t = pass_.take())
        pass_.fail({t, AppError::http("the transfer engine could not be created")});
      return;
    }
    bool exhausted = false;
    while (!pass_.stopped()) {
      while (!exhausted && active_.size() < slots) {
        const DownloadTask* task = pass_.take();
        if (!task) {
          exhausted = true;
          break;
        }
        auto job = std::make_unique<Job>();
        job->task = task;
        job->key = lock_key(task->path);
        active_.push_back(std::move(job));
      }
      const auto now = Clock::now();
      for (auto& job : active_) {
        if (job->state == Job::State::Locking) {
          try_start(*job);
        } else if (job->state == Job::State::Flushing && job->flushed.load(std::memory_order_acquire)) {
          finished_commit(*job);
        } else if (job->state == Job::State::Waiting && now >= job->wake) {
          if (job->attempt >= kAttempts) return pass_.fail({job->task, *job->last_error});
          start_attempt(*job);
        }
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      while (CURLMsg* msg = curl_multi_info_read(multi_, &running)) {
        if (msg->msg != CURLMSG_DONE) continue;
        char* owner = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
        Job* job = reinterpret_cast<Job*>(owner);
        CURLcode rc = msg->data.result;
        curl_multi_remove_handle(multi_, msg->easy_handle);
        on_finished(*job, rc);
      }
      for (auto it = active_.begin(); it != active_.end();) {
        if ((*it)->state == Job::State::Done) {
          release(**it);
          it = active_.erase(it);
          pass_.done();
        } else {
          ++it;
        }
      }
      if (active_.empty() && exhausted) return;
      // A finished download's slot is filled at once, not after the next wait.
      if (!exhausted && active_.size() < slots) continue;
      curl_multi_poll(multi_, nullptr, 0, poll_timeout_ms(), nullptr);
    }
  }

 private:
  struct Job {
    enum class State { Locking, Running, Flushing, Waiting, Done };
    const DownloadTask* task = nullptr;
    std::string key;
    State state = State::Locking;
    bool locked = false;
    bool waited = false;
    int attempt = 0;
    std::optional<AppError> last_error;
    Clock::time_point wake;
    std::unique_ptr<Transfer> transfer;
    // Flushing: the pool sets flushed (after flush_result) once the file is in place or failed.
    std::atomic<bool> flushed{false};
    Status flush_result;
  };

  void try_start(Job& job) {
    if (!destination_locks().try_lock(job.key)) {
      job.waited = true;
      return;
    }
    job.locked = true;
    // Another install may have put the file in place since it was checked.
    if ((recheck_.always || job.waited) && file_is_current(*job.task, recheck_.verify)) {
      job.state = Job::State::Done;
      return;
    }
    start_attempt(job);
  }

  void start_attempt(Job& job) {
    ++job.attempt;
    job.transfer.reset();
    const fs::path& dest = job.task->path;
    if (dest.has_parent_path()) {
      // Thousands of objects share a few hundred folders: each is made (or found) once per pass.
      std::string folder = dest.parent_path().native();
      if (!folders_.contains(folder)) {
        if (auto made = create_dir_all(dest.parent_path()); !made) return attempt_failed(job, made.error());
        folders_.insert(std::move(folder));
      }
    }
    start_hop(job, job.task->url, 0);
  }

  void start_hop(Job& job, std::string url, long redirects) {
    job.transfer = std::make_unique<Transfer>();
    job.transfer->task = job.task;
    if (job.task->sha1) job.transfer->sha1.emplace(Digest::Kind::Sha1);
    if (job.task->sha512) job.transfer->sha512.emplace(Digest::Kind::Sha512);
    job.transfer->url = std::move(url);
    job.transfer->redirects = redirects;
    job.transfer->stop = stop_;
    if (auto ready = prepare(http_, *job.transfer, &job); !ready) return attempt_failed(job, ready.error());
    if (curl_multi_add_handle(multi_, job.transfer->easy) != CURLM_OK)
      return attempt_failed(job, AppError::http(HttpClient::send_error_text(job.transfer->url, "no transfer slot")));
    job.state = Job::State::Running;
  }

  void on_finished(Job& job, CURLcode rc) {
    Finish f = finish(*job.transfer, rc);
    switch (f.kind) {
      case Finish::Kind::Verified: {
        if (!needs_flush(*job.task)) {
          job.flush_result = commit(*job.transfer);
          return finished_commit(job);
        }
        job.state = Job::State::Flushing;
        job.flushed = false;
        Job* j = &job;
        flush_pool().submit([j] {
          j->flush_result = commit(*j->transfer);
          j->flushed.store(true, std::memory_order_release);
        });
        return;
      }
      case Finish::Kind::Redirect: {
        long redirects = job.transfer->redirects + 1;
        return start_hop(job, std::move(f.next_url), redirects);
      }
      case Finish::Kind::Failed:
        return attempt_failed(job, std::move(*f.error));
    }
  }

  void finished_commit(Job& job) {
    if (!job.flush_result) return attempt_failed(job, job.flush_result.error());
    job.transfer.reset();
    job.state = Job::State::Done;
    // The rename of a flushed file reaches the disk with its folder (see sync_folders).
    if (needs_flush(*job.task) && job.task->path.has_parent_path())
      renamed_in_.insert(job.task->path.parent_path().native());
  }

  // The wait follows every failed attempt, the last one included.
  void attempt_failed(Job& job, AppError error) {
    if (job.task->path.has_parent_path()) folders_.erase(job.task->path.parent_path().native());  // look again
    if (job.transfer && job.transfer->easy) curl_multi_remove_handle(multi_, job.transfer->easy);
    job.transfer.reset();
    job.last_error = std::move(error);
    job.state = Job::State::Waiting;
    job.wake = Clock::now() + kRetryStep * job.attempt;
  }

  void release(Job& job) {
    if (job.locked) destination_locks().unlock(job.key);
    job.locked = false;
  }

  // A download still running is stopped and its ".part" file removed; one being flushed is
  // waited for (the pool holds its transfer).
  void abandon(Job& job) {
    if (job.state == Job::State::Flushing) {
      while (!job.flushed.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      job.transfer.reset();
      return release(job);
    }
    if (job.transfer && job.transfer->easy) curl_multi_remove_handle(multi_, job.transfer->easy);
    if (job.transfer) job.transfer->remove_part();
    job.transfer.reset();
    release(job);
  }

  // The renames of the flushed downloads reach the disk with their folders: once per folder
  // at the end, side by side on the flush pool, not once per file.
  void sync_folders() {
    if (renamed_in_.empty()) return;
    std::atomic<std::size_t> left{renamed_in_.size()};
    for (const auto& folder : renamed_in_) {
      flush_pool().submit([&left, &folder] {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
          ::fsync(fd);
          ::close(fd);
        }
        left.fetch_sub(1, std::memory_order_release);
      });
    }
    while (left.load(std::memory_order_acquire) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    renamed_in_.clear();
  }

  int poll_timeout_ms() const {
    auto wait = std::chrono::milliseconds(1000);
    const auto now = Clock::now();
    for (const auto& job : active_) {
      if (job->state == Job::State::Locking) wait = std::min(wait, kLockPoll);
      if (job->state == Job::State::Flushing) wait = std::min(wait, kFlushPoll);
      if (job->state == Job::State::Waiting) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(job->wake - now);
        wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
      }
    }
    return static_cast<int>(wait.count());
  }

  const HttpClient& http_;
  Recheck recheck_;
  Pass& pass_;
  std::stop_token stop_;
  CURLM* multi_;
  std::vector<std::unique_ptr<Job>> active_;
  std::unordered_set<std::string> folders_;
  std::unordered_set<std::string> renamed_in_;  // folders that received a flushed download
};

// Transfers of one pass are spread over a few engines, each on a thread of its own, so that
// hashing and writing the bodies is not bound to one core; together they never run more than
// `limit` downloads at once, and tasks start in queue order.
constexpr std::size_t kMaxEngines = 4;

std::optional<Failure> run_downloads(const HttpClient& http, Recheck recheck,
                                     const std::vector<const DownloadTask*>& queue, std::size_t limit,
                                     const std::function<void()>& on_done, const std::stop_token& stop) {
  limit = std::max<std::size_t>(limit, 1);
  const std::size_t engines = std::max<std::size_t>(1, std::min({kMaxEngines, limit, queue.size()}));
  Pass pass(queue, on_done);
  auto slots = [&](std::size_t i) { return limit / engines + (i < limit % engines ? 1 : 0); };
  {
    // Stops the pass and wakes every engine's wait; runs at once when the stop came earlier.
    std::stop_callback on_stop(stop, [&pass] { pass.cancel(); });
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < engines; ++i)
      helpers.emplace_back([&, i] { Engine(http, recheck, pass, stop).run(slots(i)); });
    Engine(http, recheck, pass, stop).run(slots(0));
  }
  return pass.failure();
}

// The tasks whose file is not current, in the order in which their checks finished.
std::vector<const DownloadTask*> stale_tasks(const std::vector<DownloadTask>& tasks, bool verify,
                                             const std::stop_token& stop) {
  std::vector<const DownloadTask*> stale;
  std::mutex mutex;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (;;) {
      if (stop.stop_requested()) return;
      std::size_t i = next.fetch_add(1);
      if (i >= tasks.size()) return;
      if (!file_is_current(tasks[i], verify)) {
        std::lock_guard lk(mutex);
        stale.push_back(&tasks[i]);
      }
    }
  };
  const std::size_t threads = std::min(kMaxChecks, tasks.size());
  if (threads <= 1) {
    worker();
  } else {
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) pool.emplace_back(worker);
  }
  return stale;
}

}  // namespace

DestinationGuard::DestinationGuard(const std::filesystem::path& destination) : key_(lock_key(destination)) {
  destination_locks().lock(key_);
}

DestinationGuard::~DestinationGuard() { destination_locks().unlock(key_); }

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

Status download_file(const HttpClient& http, const DownloadTask& task, std::stop_token stop) {
  if (auto failure = run_downloads(http, Recheck{.always = false, .verify = true}, {&task}, 1, {}, stop))
    return fail(std::move(failure->error));
  return {};
}

Status download_all(const HttpClient& http, std::vector<DownloadTask> tasks, std::size_t limit, bool verify,
                    const DownloadProgress& progress, std::stop_token stop) {
  // 1. One task per destination, the first one winning.
  {
    std::unordered_set<std::string> seen;
    seen.reserve(tasks.size());
    std::erase_if(tasks, [&](const DownloadTask& t) { return !seen.insert(component_key(t.path)).second; });
  }
  // 2-3. What needs fetching, in the order the checks finished.
  std::vector<const DownloadTask*> stale = stale_tasks(tasks, verify, stop);
  if (stop.stop_requested()) return fail(cancelled_error());
  const std::uint64_t total = stale.size();
  std::uint64_t done = 0;
  if (progress) progress(0, total);
  if (stale.empty()) return {};
  // 4-5. The downloads, counted as they finish.
  auto failure = run_downloads(
      http, Recheck{.always = true, .verify = verify}, stale, limit,
      [&] {
        ++done;
        if (progress) progress(done, total);
      },
      stop);
  if (failure && !failure->task) return fail(std::move(failure->error));
  if (failure) return fail(AppError::msg(failure->error.display() + " (" + failure->task->url + ")"));
  return {};
}

}  // namespace qv
