#pragma once
// The launcher update that a check found and an install may take.
#include <memory>
#include <mutex>

namespace qv {

struct PendingUpdate;

struct LauncherUpdateSlot {
  std::mutex mutex;
  std::shared_ptr<PendingUpdate> update;
};

}  // namespace qv
