#include "net/download_engine.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "core/checks.hpp"
#include "net/destination_locks.hpp"
#include "net/easy.hpp"
#include "net/host_slots.hpp"
#include "net/part_file.hpp"
#include "net/transfer.hpp"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kRetryStep{400};  // wait after attempt n: n * 400 ms
constexpr std::chrono::milliseconds kLockPoll{10};
constexpr std::chrono::milliseconds kFlushPoll{1};

// What the engines of one pass share: the queue in start order, the first failure, and the
// completion callback, which runs under the pass's lock (the progress callback is not shared).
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
      HostSlots::process().forget(multi_);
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
        job->key = destination_key(task->path);
        active_.push_back(std::move(job));
      }
      const auto now = Clock::now();
      for (auto& job : active_) {
        if (job->state == Job::State::Locking) {
          try_start(*job);
        } else if (job->state == Job::State::Queued) {
          add(*job);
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
    enum class State { Locking, Queued, Running, Flushing, Waiting, Done };
    const DownloadTask* task = nullptr;
    std::string key;
    State state = State::Locking;
    bool locked = false;
    bool waited = false;
    int attempt = 0;
    std::optional<AppError> last_error;
    Clock::time_point wake;
    std::unique_ptr<PartFile> part;
    std::unique_ptr<Transfer> transfer;  // after part: its sink
    // Flushing: the pool sets flushed (after flush_result) once the file is in place or failed.
    std::atomic<bool> flushed{false};
    Status flush_result;
  };

  void try_start(Job& job) {
    if (!try_lock_destination(job.key)) {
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
    job.part.reset();
    const fs::path& dest = job.task->path;
    if (dest.has_parent_path()) {
      // Thousands of objects share a few hundred folders: each is made (or found) once per pass.
      std::string folder = dest.parent_path().native();
      if (!folders_.contains(folder)) {
        if (auto made = create_dir_all(dest.parent_path()); !made) return attempt_failed(job, made.error());
        folders_.insert(std::move(folder));
      }
    }
    job.part = std::make_unique<PartFile>(*job.task);
    HttpRequest req;
    req.url = job.task->url;
    req.stop = stop_;
    req.max_body = UINT64_MAX;  // the sink holds the body to the task's size
    job.transfer = std::make_unique<Transfer>(http_, std::move(req), job.part.get());
    job.transfer->set_buffer_size(64L * 1024L);
    start_hop(job);
  }

  // The current hop of the job's transfer, started once its host has a free connection slot.
  void start_hop(Job& job) {
    if (!job.transfer->prepare(&job)) return attempt_failed(job, failure(job));
    job.state = Job::State::Queued;
    add(job);
  }

  void add(Job& job) {
    if (!job.transfer->claim(multi_)) return;
    if (curl_multi_add_handle(multi_, job.transfer->easy()) != CURLM_OK)
      return attempt_failed(job, AppError::http(HttpClient::send_error_text(job.transfer->url(), "no transfer slot")));
    job.state = Job::State::Running;
  }

  void on_finished(Job& job, CURLcode rc) {
    job.state = Job::State::Queued;  // off the multi handle
    Transfer& t = *job.transfer;
    if (t.finish(rc)) return start_hop(job);
    if (t.end() != TransferEnd::Done) return attempt_failed(job, failure(job));
    if (auto text = status_error_text(t.response().status, t.url())) return attempt_failed(job, AppError::http(*text));
    if (auto verified = job.part->verify(); !verified) return attempt_failed(job, verified.error());
    job.transfer.reset();
    if (!needs_flush(*job.task)) {
      job.flush_result = job.part->commit();
      return finished_commit(job);
    }
    job.state = Job::State::Flushing;
    job.flushed = false;
    Job* j = &job;
    on_flush_pool([j] {
      j->flush_result = j->part->commit();
      j->flushed.store(true, std::memory_order_release);
    });
  }

  // How a transfer that did not end well is told in a download's failure: a file error as it
  // is, a transport failure with curl's own text against the address of the hop.
  static AppError failure(const Job& job) {
    const Transfer& t = *job.transfer;
    if (job.part->error) return *job.part->error;
    switch (t.end()) {
      case TransferEnd::Cancelled:
        return cancelled_error();
      case TransferEnd::Broken:
        return AppError::msg("Out of memory.");
      case TransferEnd::Failed:
        if (t.head_done())
          return AppError::http("error reading the response body for url (" + t.url() + "): " + t.curl_text());
        return AppError::http(HttpClient::send_error_text(t.url(), t.curl_text()));
      default:
        return AppError::http(HttpClient::send_error_text(t.url(), t.detail()));
    }
  }

  void finished_commit(Job& job) {
    if (!job.flush_result) return attempt_failed(job, job.flush_result.error());
    job.part.reset();
    job.state = Job::State::Done;
    // The rename of a flushed file reaches the disk with its folder (see sync_folders).
    if (needs_flush(*job.task) && job.task->path.has_parent_path())
      renamed_in_.insert(job.task->path.parent_path().native());
  }

  // The wait follows every failed attempt, the last one included.
  void attempt_failed(Job& job, AppError error) {
    if (job.task->path.has_parent_path()) folders_.erase(job.task->path.parent_path().native());  // look again
    drop_transfer(job);
    job.last_error = std::move(error);
    job.state = Job::State::Waiting;
    job.wake = Clock::now() + kRetryStep * job.attempt;
  }

  void release(Job& job) {
    if (job.locked) unlock_destination(job.key);
    job.locked = false;
  }

  // A download still running is stopped and its ".part" file removed; one being flushed is
  // waited for (the pool holds its file).
  void abandon(Job& job) {
    if (job.state == Job::State::Flushing) {
      while (!job.flushed.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      job.part.reset();
      return release(job);
    }
    drop_transfer(job);
    release(job);
  }

  // The job's transfer leaves the multi handle (when it runs there) and its ".part" file goes.
  void drop_transfer(Job& job) {
    if (job.transfer && job.state == Job::State::Running) curl_multi_remove_handle(multi_, job.transfer->easy());
    job.transfer.reset();
    if (job.part) job.part->remove();
    job.part.reset();
  }

  // The renames of the flushed downloads reach the disk with their folders: once per folder
  // at the end, side by side on the flush pool, not once per file.
  void sync_folders() {
    if (renamed_in_.empty()) return;
    std::atomic<std::size_t> left{renamed_in_.size()};
    for (const auto& folder : renamed_in_) {
      on_flush_pool([&left, &folder] {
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

}  // namespace

// Transfers of one pass are spread over a few engines, each on a thread of its own, so that
// hashing and writing the bodies is not bound to one core; together they never run more than
// `limit` downloads at once, and tasks start in queue order. With the 16 downloads of an
// install's passes, eight engines of two each beat four of four by about a fifth of a cold
// install on the install benchmark: hashing and writing a body is most of an engine's work.
constexpr std::size_t kMaxEngines = 8;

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

}  // namespace qv
