#include "core/command.hpp"

namespace qv {

std::string invalid_args_text(std::string_view key, std::string_view cmd, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(cause);
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string state_not_managed_text(std::string_view field, std::string_view cmd) {
  return "state not managed for field `" + std::string(field) + "` on command `" + std::string(cmd) +
         "`. You must call `.manage()` before using this command";
}

const Json* ArgReader::find(std::string_view key) {
  if (call_.bytes_payload)
    throw ArgFailure{invalid_args_text(key, call_.cmd,
                                       "command " + call_.cmd + " expected a value for key " + std::string(key) +
                                           " but the IPC call used a bytes payload")};
  if (!call_.args.is_object()) return nullptr;
  auto it = call_.args.find(key);
  return it == call_.args.end() ? nullptr : &*it;
}

const Json& ArgReader::value(std::string_view key) {
  const Json* v = find(key);
  if (!v)
    throw ArgFailure{
        invalid_args_text(key, call_.cmd, "command " + call_.cmd + " missing required key " + std::string(key))};
  return *v;
}

std::string ArgReader::string(std::string_view key) { return record(key, json_string); }
bool ArgReader::boolean(std::string_view key) { return record(key, json_bool); }
std::uint64_t ArgReader::integer(std::string_view key) { return record(key, json_usize); }

std::optional<std::string> ArgReader::opt_string(std::string_view key) {
  const Json* v = find(key);
  if (!v) return std::nullopt;
  try {
    return json_opt_string(*v);
  } catch (const JsonReadError& e) {
    throw ArgFailure{invalid_args_text(key, call_.cmd, e.what())};
  }
}

}  // namespace qv
