#pragma once
// The launcher update that a check found and an install may take, and the updater's
// settings (registered once at start-up with the built-in ones; tests register their own).
#include <memory>
#include <mutex>

#include "updater/updater.hpp"

namespace qv {

struct LauncherUpdateSlot {
  LauncherUpdateSlot() : settings(UpdaterSettings::built_in()) {}
  explicit LauncherUpdateSlot(UpdaterSettings s) : settings(std::move(s)) {}

  const UpdaterSettings settings;
  std::mutex mutex;  // held only to swap `update`, never across a request
  std::shared_ptr<PendingUpdate> update;
};

}  // namespace qv
