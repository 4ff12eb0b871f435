#pragma once
// The asynchronous run time: each task is a detached thread of its own. Tasks block on
// network, file and process work, so a fixed pool could starve; threads are cheap here.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace qv {

class Tasks {
 public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  ~Tasks() { wait_idle(); }
  // Starts fn on a new detached thread; nobody waits for it or cancels it.
  void spawn(std::function<void()> fn);
  // Waits until no task runs (tests and the headless driver only).
  void wait_idle();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t running_ = 0;
};

}  // namespace qv
