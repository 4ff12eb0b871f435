#include "net/destination_locks.hpp"

#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include "net/downloader.hpp"

namespace qv {

namespace {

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

}  // namespace

std::string destination_key(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path abs = path.is_absolute() ? path : std::filesystem::absolute(path, ec);
  if (ec) abs = path;
  return abs.lexically_normal().string();
}

bool try_lock_destination(const std::string& key) { return destination_locks().try_lock(key); }

void unlock_destination(const std::string& key) { destination_locks().unlock(key); }

DestinationGuard::DestinationGuard(const std::filesystem::path& destination) : key_(destination_key(destination)) {
  destination_locks().lock(key_);
}

DestinationGuard::~DestinationGuard() { destination_locks().unlock(key_); }

}  // namespace qv
