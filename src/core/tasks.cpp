#include "core/tasks.hpp"

#include <thread>

namespace qv {

void Tasks::spawn(std::string key, std::function<void(std::stop_token)> fn) {
  std::list<Entry>::iterator entry;
  std::stop_token token;
  {
    std::lock_guard lk(mutex_);
    entries_.push_back(Entry{std::move(key), {}});
    entry = std::prev(entries_.end());
    if (stopping_) entry->stop.request_stop();
    token = entry->stop.get_token();
  }
  // Detached: the process may end while a task still blocks; stop_all bounds the wait.
  std::thread([this, entry, token, fn = std::move(fn)] {
    fn(token);
    std::lock_guard lk(mutex_);
    entries_.erase(entry);
    cv_.notify_all();
  }).detach();
}

bool Tasks::stop(const std::string& key) {
  std::lock_guard lk(mutex_);
  bool any = false;
  for (auto& e : entries_)
    if (e.key == key) {
      e.stop.request_stop();
      any = true;
    }
  return any;
}

bool Tasks::running(const std::string& key) {
  std::lock_guard lk(mutex_);
  for (const auto& e : entries_)
    if (e.key == key) return true;
  return false;
}

bool Tasks::stop_all(std::chrono::milliseconds bound) {
  std::unique_lock lk(mutex_);
  stopping_ = true;
  for (auto& e : entries_) e.stop.request_stop();
  return cv_.wait_for(lk, bound, [&] { return entries_.empty(); });
}

void Tasks::wait_idle() {
  std::unique_lock lk(mutex_);
  cv_.wait(lk, [&] { return entries_.empty(); });
}

}  // namespace qv
