#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "core/tasks.hpp"

using namespace std::chrono_literals;
using qv::Tasks;

namespace {
// Runs until its token is stopped; says when it started and whether it saw the stop.
struct Waiter {
  std::promise<void> started;
  std::promise<bool> ended;
  void operator()(std::stop_token stop) {
    started.set_value();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    bool stopped = cv.wait_for(lk, stop, 30s, [] { return false; });
    ended.set_value(stop.stop_requested() && !stopped);
  }
};
}  // namespace

TEST(Tasks, StopReachesOnlyTheTasksUnderItsKey) {
  Tasks tasks;
  auto a = std::make_shared<Waiter>();
  auto b = std::make_shared<Waiter>();
  auto a_ended = a->ended.get_future();
  auto b_ended = b->ended.get_future();
  tasks.spawn("profile_install:a", [a](std::stop_token s) { (*a)(s); });
  tasks.spawn("profile_install:b", [b](std::stop_token s) { (*b)(s); });
  a->started.get_future().wait();
  b->started.get_future().wait();
  EXPECT_TRUE(tasks.running("profile_install:a"));
  EXPECT_FALSE(tasks.stop("profile_install:c"));

  EXPECT_TRUE(tasks.stop("profile_install:a"));
  ASSERT_EQ(a_ended.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(a_ended.get());
  EXPECT_EQ(b_ended.wait_for(100ms), std::future_status::timeout);

  EXPECT_TRUE(tasks.stop_all(10s));
  EXPECT_TRUE(b_ended.get());
  EXPECT_FALSE(tasks.running("profile_install:b"));
}

TEST(Tasks, StopAllGivesUpAfterItsBoundAndLaterTasksStartStopped) {
  Tasks tasks;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  // This task ignores its stop until released.
  tasks.spawn("stubborn", [&started, released](std::stop_token) {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();
  EXPECT_FALSE(tasks.stop_all(50ms));

  std::promise<bool> late;
  auto late_seen = late.get_future();
  tasks.spawn("late", [&late](std::stop_token s) { late.set_value(s.stop_requested()); });
  EXPECT_TRUE(late_seen.get());

  release.set_value();
  tasks.wait_idle();
  EXPECT_FALSE(tasks.running("stubborn"));
}
