#pragma once
// The application handle: the shell, the managed states and the run time that every
// command body and task reaches.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/endpoints.hpp"
#include "core/shell.hpp"
#include "core/tasks.hpp"

namespace qv {

struct PendingUpdate;   // the launcher update found but not yet installed
struct BackendSession;  // the backend session of the active account
class PresenceSender;

// Managed state: the launcher update waiting to be installed.
struct Pending {
  std::mutex mutex;
  std::shared_ptr<PendingUpdate> update;
};

// Managed state: the backend session. Its mutex is held across the blocking calls of one
// authenticated request, so only one such request runs at a time.
struct Friends {
  std::mutex mutex;
  std::shared_ptr<BackendSession> session;
};

struct App {
  App(Shell& s, Endpoints e, std::vector<std::string> a) : shell(s), endpoints(std::move(e)), args(std::move(a)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Shell& shell;
  Endpoints endpoints;
  std::vector<std::string> args;  // the command line, program path included
  Tasks tasks;

  // Registered by run() before the setup hook.
  std::shared_ptr<Pending> pending;
  std::shared_ptr<Friends> friends;
  // Registered by the setup hook.
  std::shared_ptr<AppState> state;
  std::shared_ptr<PresenceSender> presence;
};

}  // namespace qv
