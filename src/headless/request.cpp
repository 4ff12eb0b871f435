#include "headless/request.hpp"

namespace qv {

std::optional<RequestLine> read_request_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
  RequestLine out;
  auto request = parse_lenient(line);
  if (!request || !request->is_object()) return out;
  if (auto it = request->find("id"); it != request->end()) out.id = *it;
  auto cmd = request->find("cmd");
  if (cmd == request->end() || !cmd->is_string()) return out;
  out.cmd = cmd->get<std::string>();
  if (auto args = request->find("args"); args != request->end()) out.args = *args;
  out.valid = true;
  return out;
}

}  // namespace qv
