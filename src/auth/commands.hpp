#pragma once
// Command bodies and services of the accounts and sign-in subsystem.
#include <cstdint>
#include <string>

#include "core/app.hpp"

namespace qv {

// A device code as the page receives it from login_start and hands back to login_finish.
struct DeviceCode {
  std::string deviceCode;
  std::string userCode;
  std::string verificationUri;
  std::uint64_t expiresIn = 0;
  std::uint64_t interval = 0;
};
DeviceCode read_device_code(const Json& v);  // throws JsonReadError
Json serialize_device_code(const DeviceCode& c);

Result<Json> login_start(App& app);
Result<Json> login_finish(App& app, const DeviceCode& code);
Result<Json> login_popup(App& app, const Bounds& bounds);
Result<Json> login_cancel(App& app);

// Deletes every credential entry of the account's refresh token; failures are ignored.
void delete_refresh_token(const std::string& uuid);
// The start-up sign-in of --add-account: ends the process with 0 or 1.
void add_account_task(App& app);

}  // namespace qv
