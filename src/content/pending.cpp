#include "content/commands.hpp"
#include "core/not_available.hpp"

namespace qv {
Result<Json> mods_list(App&, const std::string&) { return not_available(); }
Result<Json> mods_search(App&, const std::string&, const std::string&, std::uint64_t) { return not_available(); }
Result<Json> mods_install(App&, const std::string&, const std::string&) { return not_available(); }
Result<Json> mods_updates(App&, const std::string&) { return not_available(); }
Result<Json> mods_set_enabled(App&, const std::string&, const std::string&, bool) { return not_available(); }
Result<Json> mods_remove(App&, const std::string&, const std::string&) { return not_available(); }
Result<Json> mods_open_folder(App&, const std::string&) { return not_available(); }
Result<Json> packs_list(App&, const std::string&) { return not_available(); }
Result<Json> packs_search(App&, const std::string&, const Json&, std::uint64_t) { return not_available(); }
Result<Json> packs_install(App&, const std::string&, const std::string&) { return not_available(); }
Result<Json> packs_updates(App&, const std::string&) { return not_available(); }
Result<Json> packs_set_active(App&, const std::string&, const std::string&, bool) { return not_available(); }
Result<Json> packs_remove(App&, const std::string&, const std::string&) { return not_available(); }
Result<Json> packs_open_folder(App&, const std::string&) { return not_available(); }
}  // namespace qv
