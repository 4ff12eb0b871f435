// The headless driver's request lines. Properties: any line is read without a throw, a request
// reads the same when written back, and the answer that echoes its id can always be written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "headless/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto request = qv::read_request_line(line);
  if (!request) return 0;
  if (request->valid) {
    // What the driver understood reads the same when written back as a request.
    qv::Json again{{"id", request->id}, {"cmd", request->cmd}};
    if (request->args) again["args"] = *request->args;
    auto reread = qv::read_request_line(qv::to_compact(again));
    if (!reread || !reread->valid || reread->cmd != request->cmd || reread->id != request->id ||
        reread->args != request->args)
      std::abort();
  }
  (void)qv::to_compact(qv::Json{{"id", request->id}, {"err", qv::kBadRequestText}});
  return 0;
}
