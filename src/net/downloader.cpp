// The public downloads: one file with its retries, and the check-and-download pass.
#include "net/downloader.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "net/download_engine.hpp"

namespace qv {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxChecks = 32;

// Component-by-component identity of a destination, for the dedupe of one pass.
std::string component_key(const fs::path& path) {
  std::string key;
  for (const auto& part : path) {
    key += part.native();
    key += '\0';
  }
  return key;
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
