#pragma once
// What every command body and task reaches: the shell, the service addresses, the command
// line, the owned tasks and the managed states. The application (src/app) composes it; the
// subsystems see only this, never the application itself.
#include <string>
#include <utility>
#include <vector>

#include "core/endpoints.hpp"
#include "core/managed.hpp"
#include "core/shell.hpp"
#include "core/tasks.hpp"

namespace qv {

struct Runtime {
  Runtime(Shell& s, Endpoints e, std::vector<std::string> a) : shell(s), endpoints(std::move(e)), args(std::move(a)) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Shell& shell;
  Endpoints endpoints;
  std::vector<std::string> args;  // the command line, program path included
  Tasks tasks;
  ManagedStates states;
};

}  // namespace qv
