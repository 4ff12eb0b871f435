#include "core/tasks.hpp"

#include <thread>

namespace qv {

void Tasks::spawn(std::function<void()> fn) {
  {
    std::lock_guard lk(mutex_);
    ++running_;
  }
  std::thread([this, fn = std::move(fn)] {
    fn();
    std::lock_guard lk(mutex_);
    --running_;
    cv_.notify_all();
  }).detach();
}

void Tasks::wait_idle() {
  std::unique_lock lk(mutex_);
  cv_.wait(lk, [&] { return running_ == 0; });
}

}  // namespace qv
