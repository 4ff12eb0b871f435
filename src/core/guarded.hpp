#pragma once
// A value behind its own mutex, reached only through a lock guard.
#include <mutex>

namespace qv {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(std::mutex& m, T& v) : lk_(m), v_(&v) {}
    T& operator*() { return *v_; }
    T* operator->() { return v_; }

   private:
    std::unique_lock<std::mutex> lk_;
    T* v_;
  };

  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}
  Lock lock() { return Lock(mutex_, value_); }
  T copy() {
    std::lock_guard lk(mutex_);
    return value_;
  }
  void set(T v) {
    std::lock_guard lk(mutex_);
    value_ = std::move(v);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace qv
