#pragma once
// The application: the run time that every subsystem sees, composed here with each
// subsystem's state. Only the fronts (the window shell, the headless driver) and the tests
// hold an App; subsystems get the Runtime part.
#include "core/runtime.hpp"

namespace qv {

struct App : Runtime {
  using Runtime::Runtime;
};

}  // namespace qv
