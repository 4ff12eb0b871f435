#pragma once
// Command bodies of the game installation.
#include <string>

#include "core/app.hpp"

namespace qv {
Result<Json> profile_install(App& app, const std::string& id, bool repair);
}  // namespace qv
