#pragma once
// net's own: the parallel engine behind download_file and download_all. Downloads with their
// retries run on a few multi handles, each on a thread of its own, every transfer through
// net's one transfer path into the ".part" file sink.
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/error.hpp"
#include "net/downloader.hpp"
#include "net/http.hpp"

namespace qv {

// When a download looks at its destination again once it holds the destination's lock.
struct Recheck {
  bool always = false;  // else only when another download of the same file was waited for
  bool verify = true;
};

// The failure that ended a pass.
struct Failure {
  const DownloadTask* task;  // none when the pass was stopped
  AppError error;
};

// Downloads the queue in its order with at most max(limit, 1) transfers at once; on_done runs
// after each finished download, one call at a time. The first task that fails all its attempts,
// or a stop, ends the pass.
std::optional<Failure> run_downloads(const HttpClient& http, Recheck recheck,
                                     const std::vector<const DownloadTask*>& queue, std::size_t limit,
                                     const std::function<void()>& on_done, const std::stop_token& stop);

}  // namespace qv
