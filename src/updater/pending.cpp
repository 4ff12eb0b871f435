#include "core/not_available.hpp"
#include "updater/commands.hpp"

namespace qv {
Result<Json> launcher_update_check(App&) { return not_available(); }
Result<Json> launcher_update_install(App&) { return not_available(); }
}  // namespace qv
