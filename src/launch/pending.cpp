#include "core/not_available.hpp"
#include "launch/commands.hpp"

namespace qv {
Result<Json> profile_launch(App&, const std::string&, const std::optional<std::string>&) { return not_available(); }
Result<Json> game_kill(App&, const std::string&) { return not_available(); }
}  // namespace qv
