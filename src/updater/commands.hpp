#pragma once
// Command bodies of the launcher self-update.
#include "core/app.hpp"

namespace qv {
Result<Json> launcher_update_check(App& app);
Result<Json> launcher_update_install(App& app);
}  // namespace qv
