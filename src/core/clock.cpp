#include "core/clock.hpp"

#include <cstdio>
#include <ctime>

namespace qv {

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto nanos = duration_cast<nanoseconds>(t - secs).count();
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (nanos != 0) {
    if (nanos % 1000000 == 0)
      std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(nanos / 1000000));
    else if (nanos % 1000 == 0)
      std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(nanos / 1000));
    else
      std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    out += buf;
  }
  return out + "+00:00";
}

std::string rfc3339_now() { return rfc3339_utc(std::chrono::system_clock::now()); }

std::string local_stamp_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace qv
