#pragma once
// A monotonic clock that the test moves: sleeping advances it at once, so waits cost no real
// time, and a hook sees every step (to cancel at a chosen moment).
#include <chrono>
#include <functional>
#include <mutex>

#include "auth/auth_state.hpp"

namespace qvtest {

class FakeClock : public qv::AuthClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  time_point now() override {
    std::lock_guard lk(mutex_);
    ++reads_;
    return now_;
  }
  void sleep_for(std::chrono::milliseconds d) override {
    std::function<void(std::chrono::milliseconds)> hook;
    {
      std::lock_guard lk(mutex_);
      now_ += d;
      hook = on_sleep;
    }
    if (hook) hook(elapsed());
  }
  void advance(std::chrono::seconds d) {
    std::lock_guard lk(mutex_);
    now_ += d;
  }
  // Time since the clock was made.
  std::chrono::milliseconds elapsed() {
    std::lock_guard lk(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start);
  }
  int reads() {
    std::lock_guard lk(mutex_);
    return reads_;
  }

  const time_point start = time_point(std::chrono::hours(1000));
  std::function<void(std::chrono::milliseconds)> on_sleep;  // set before use

 private:
  std::mutex mutex_;
  time_point now_ = start;
  int reads_ = 0;
};

}  // namespace qvtest
