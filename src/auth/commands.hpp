#pragma once
// The accounts and sign-in subsystem: its rows of the command table and the services that
// the application's own commands use.
#include <cstdint>
#include <span>
#include <string>

#include "core/command.hpp"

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

std::span<const CommandRow> auth_command_rows();

// The start-up sign-in of --add-account: ends the process with 0 or 1.
void add_account_task(Runtime& rt, std::stop_token stop);

}  // namespace qv
