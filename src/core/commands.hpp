#pragma once
// The application core's own command bodies.
#include <string>

#include "core/app.hpp"

namespace qv {

Bounds read_bounds(const Json& v);  // throws JsonReadError

// Cleans and checks the page's profile form; the first failing check's message.
Result<ProfileInput> validate_profile_input(ProfileInput input);

Json bootstrap_snapshot(AppState& state);

Result<Json> cmd_bootstrap(App& app);
Result<Json> cmd_save_settings(App& app, const Settings& settings);
Result<Json> cmd_open_url(App& app, const std::string& url);
Result<Json> cmd_open_data_folder(App& app);
Result<Json> cmd_profile_open_folder(App& app, const std::string& id);
Result<Json> cmd_login_popup_bounds(App& app, const Bounds& bounds);
Result<Json> cmd_account_select(App& app, const std::string& uuid);
Result<Json> cmd_profile_duplicate(App& app, const std::string& id);
Result<Json> cmd_profile_create(App& app, const ProfileInput& input);
Result<Json> cmd_profile_update(App& app, const std::string& id, const ProfileInput& input);
Result<Json> cmd_profile_delete(App& app, const std::string& id, bool delete_files);
Result<Json> cmd_profile_select(App& app, const std::string& id);
Result<Json> cmd_account_remove(App& app, const std::string& uuid);

}  // namespace qv
