#pragma once
// Command bodies of the online services.
#include <optional>
#include <string>

#include "core/app.hpp"

namespace qv {
Result<Json> news(App& app);
Result<Json> status(App& app);
Result<Json> cosmetics_catalog(App& app);
Result<Json> partner_servers(App& app);
Result<Json> me(App& app);
Result<Json> daily_status(App& app);
Result<Json> daily_claim(App& app);
Result<Json> cosmetic_equip(App& app, const std::string& slot, const std::optional<std::string>& cosmeticId);
Result<Json> cosmetic_buy(App& app, const std::string& cosmeticId);
Result<Json> friends_list(App& app);
Result<Json> friends_request(App& app, const std::string& username);
Result<Json> friends_action(App& app, const std::string& kind, const std::string& uuid);
}  // namespace qv
