#pragma once
// The backend session of the active account. Its mutex is held across the blocking calls of
// one authenticated request, so only one such request runs at a time.
#include <memory>
#include <mutex>

namespace qv {

struct BackendSession;

struct BackendSessionSlot {
  std::mutex mutex;
  std::shared_ptr<BackendSession> session;
};

}  // namespace qv
