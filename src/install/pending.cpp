#include "core/not_available.hpp"
#include "install/commands.hpp"

namespace qv {
Result<Json> profile_install(App&, const std::string&, bool) { return not_available(); }
}  // namespace qv
