#include "core/not_available.hpp"
#include "online/commands.hpp"

namespace qv {
Result<Json> news(App&) { return not_available(); }
Result<Json> status(App&) { return not_available(); }
Result<Json> cosmetics_catalog(App&) { return not_available(); }
Result<Json> partner_servers(App&) { return not_available(); }
Result<Json> me(App&) { return not_available(); }
Result<Json> daily_status(App&) { return not_available(); }
Result<Json> daily_claim(App&) { return not_available(); }
Result<Json> cosmetic_equip(App&, const std::string&, const std::optional<std::string>&) { return not_available(); }
Result<Json> cosmetic_buy(App&, const std::string&) { return not_available(); }
Result<Json> friends_list(App&) { return not_available(); }
Result<Json> friends_request(App&, const std::string&) { return not_available(); }
Result<Json> friends_action(App&, const std::string&, const std::string&) { return not_available(); }
}  // namespace qv
