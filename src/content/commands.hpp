#pragma once
// Command bodies of mods and resource packs.
#include <cstdint>
#include <string>

#include "core/app.hpp"

namespace qv {
Result<Json> mods_list(App& app, const std::string& id);
Result<Json> mods_search(App& app, const std::string& id, const std::string& query, std::uint64_t offset);
Result<Json> mods_install(App& app, const std::string& id, const std::string& projectId);
Result<Json> mods_updates(App& app, const std::string& id);
Result<Json> mods_set_enabled(App& app, const std::string& id, const std::string& file, bool enabled);
Result<Json> mods_remove(App& app, const std::string& id, const std::string& file);
Result<Json> mods_open_folder(App& app, const std::string& id);
Result<Json> packs_list(App& app, const std::string& id);
// `filters` is the page's search filters record, read by the body (an unreadable record
// answers invalid_args_text for the key "filters").
Result<Json> packs_search(App& app, const std::string& id, const Json& filters, std::uint64_t offset);
Result<Json> packs_install(App& app, const std::string& id, const std::string& projectId);
Result<Json> packs_updates(App& app, const std::string& id);
Result<Json> packs_set_active(App& app, const std::string& id, const std::string& file, bool active);
Result<Json> packs_remove(App& app, const std::string& id, const std::string& file);
Result<Json> packs_open_folder(App& app, const std::string& id);
}  // namespace qv
