#include <iostream>

#include "auth/commands.hpp"
#include "core/not_available.hpp"

namespace qv {

DeviceCode read_device_code(const Json& v) {
  ObjectReader r(v, "struct DeviceCode");
  return DeviceCode{r.str("deviceCode"), r.str("userCode"), r.str("verificationUri"), r.u64("expiresIn"),
                    r.u64("interval")};
}

Json serialize_device_code(const DeviceCode& c) {
  Json j = Json::object();
  j["deviceCode"] = c.deviceCode;
  j["userCode"] = c.userCode;
  j["verificationUri"] = c.verificationUri;
  j["expiresIn"] = c.expiresIn;
  j["interval"] = c.interval;
  return j;
}

Result<Json> login_start(App&) { return not_available(); }
Result<Json> login_finish(App&, const DeviceCode&) { return not_available(); }
Result<Json> login_popup(App&, const Bounds&) { return not_available(); }
Result<Json> login_cancel(App&) { return not_available(); }
void delete_refresh_token(const std::string&) {}
void add_account_task(App& app) {
  std::cerr << "QUORVANE-ERROR: Not available yet.\n";
  app.shell.exit(1);
}

}  // namespace qv
