#pragma once
// Time stamps: RFC 3339 UTC for profiles.json, local date-time for quarantine names, Unix seconds.
#include <chrono>
#include <cstdint>
#include <string>

namespace qv {

// "2026-12-13T14:16:45.123456700+00:00": fraction of 3, 6 or 9 digits, left out when zero.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);
std::string rfc3339_now();
// The local date and time as "%Y%m%d-%H%M%S".
std::string local_stamp_now();
std::int64_t unix_now();

}  // namespace qv
