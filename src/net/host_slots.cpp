#include "net/host_slots.hpp"

#include <algorithm>

namespace qv {

HostSlots& HostSlots::process() {
  static HostSlots slots;
  return slots;
}

bool HostSlots::try_take(const std::string& host, CURLM* wake) {
  std::lock_guard lk(mutex_);
  auto& held = held_[host];
  if (held < kMaxHostConnections) {
    ++held;
    return true;
  }
  if (std::ranges::find(waiting_, wake) == waiting_.end()) waiting_.push_back(wake);
  return false;
}

bool HostSlots::take(const std::string& host, const std::stop_token& stop) {
  std::unique_lock lk(mutex_);
  auto free = [&] {
    auto it = held_.find(host);
    return it == held_.end() || it->second < kMaxHostConnections;
  };
  if (!freed_.wait(lk, stop, free)) return false;
  ++held_[host];
  return true;
}

void HostSlots::give(const std::string& host) {
  {
    std::lock_guard lk(mutex_);
    auto it = held_.find(host);
    if (it != held_.end() && --it->second == 0) held_.erase(it);
    // Every waiting engine looks again; the first to ask gets the slot.
    for (CURLM* m : waiting_) curl_multi_wakeup(m);
    waiting_.clear();
  }
  freed_.notify_all();
}

void HostSlots::forget(CURLM* wake) {
  std::lock_guard lk(mutex_);
  std::erase(waiting_, wake);
}

}  // namespace qv
