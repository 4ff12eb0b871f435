#pragma once
// One line of the driver's input: {"id": <any>, "cmd": "<name>", "args": {...}}.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qv {

inline constexpr std::string_view kBadRequestText = "A request is one JSON object with \"cmd\".";

struct RequestLine {
  Json id = nullptr;   // echoed in the answer; null when the line names none
  bool valid = false;  // one JSON object with a string "cmd"; else answered with kBadRequestText
  std::string cmd;
  std::optional<Json> args;  // none when absent
};

// None for a line of white space only (it is skipped). Never throws, whatever the bytes.
std::optional<RequestLine> read_request_line(std::string_view line);

}  // namespace qv
