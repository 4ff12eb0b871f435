#pragma once
// One command of the page: its call, the reading of its arguments by key and the row that
// each subsystem exports for the command table (joined by the application's dispatcher).
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace qv {

// The answer channel: a JSON success value or a failure text. Used once.
using Reply = std::function<void(std::expected<Json, std::string>)>;

struct Call {
  std::string cmd;
  Json args = Json::object();
  bool bytes_payload = false;  // the page sent raw bytes instead of a JSON object
  Reply reply;
};

// Thrown while taking a parameter; its text is the call's answer.
struct ArgFailure {
  std::string text;
};

std::string invalid_args_text(std::string_view key, std::string_view cmd, std::string_view cause);
std::string command_not_found_text(std::string_view name);
std::string state_not_managed_text(std::string_view field, std::string_view cmd);

// Takes the parameters of one call, in the order the command lists them.
class ArgReader {
 public:
  explicit ArgReader(const Call& call) : call_(call) {}
  std::string string(std::string_view key);
  std::optional<std::string> opt_string(std::string_view key);
  bool boolean(std::string_view key);
  std::uint64_t integer(std::string_view key);
  // A record read by `reader`, which throws JsonReadError for a value of the wrong shape.
  template <class F>
  auto record(std::string_view key, F&& reader) -> decltype(reader(std::declval<const Json&>())) {
    const Json& v = value(key);
    try {
      return reader(v);
    } catch (const JsonReadError& e) {
      throw ArgFailure{invalid_args_text(key, call_.cmd, e.what())};
    }
  }
  // The same where an absent key or null gives none.
  template <class F>
  auto opt_record(std::string_view key, F&& reader) -> std::optional<decltype(reader(std::declval<const Json&>()))> {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return record(key, std::forward<F>(reader));
  }
  // The raw value under a key that must be present.
  const Json& value(std::string_view key);
  const std::string& command() const { return call_.cmd; }

 private:
  const Call& call_;
  const Json* find(std::string_view key);
};

enum class CommandKind { Sync, Async };

// A managed state that a command needs, under the parameter name that its refusal names.
struct Need {
  std::string_view field;
  bool (*present)(const ManagedStates&) = nullptr;
};
template <class T>
constexpr Need need(std::string_view field) {
  return Need{field, &is_managed<T>};
}

// What a body gets besides its arguments: the run time and the stop of its task (never
// stopped for a synchronous command).
struct CommandContext {
  Runtime& rt;
  ArgReader& args;
  std::stop_token stop;
};

struct CommandRow {
  std::string_view name;
  CommandKind kind;
  // Checked in order by the dispatcher before the body runs; unused slots have no field.
  std::array<Need, 2> needs;
  Result<Json> (*run)(CommandContext&);
  // An asynchronous command's task is registered under its name, joined with ":" and the
  // value of this string argument when one is named (so one profile's install can be stopped).
  std::string_view task_arg = {};
};

}  // namespace qv
