#pragma once
// The command dispatcher: matches the 48 command names, takes their arguments by key and
// runs synchronous commands at once and asynchronous ones as detached tasks.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app.hpp"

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

// Takes the parameters of one call, in the order the command lists them.
class ArgReader {
 public:
  ArgReader(App& app, const Call& call) : app_(app), call_(call) {}
  // Managed states; throw "state not managed ..." when not registered.
  AppState& state();
  Friends& friends();
  Pending& pending();
  // Page arguments.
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
  // The raw value under a key that must be present.
  const Json& value(std::string_view key);

 private:
  App& app_;
  const Call& call_;
  const Json* find(std::string_view key);
};

enum class CommandKind { Sync, Async };

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
  Result<Json> (*run)(App&, ArgReader&);
};

// The command with this exact name, or none. No allocation.
const CommandInfo* find_command(std::string_view name);
// Every command, for tests and tools.
std::span<const CommandInfo> all_commands();

// Runs a call. False when the name is no command: the call is then left unanswered and
// the shell answers command_not_found_text.
bool invoke_handler(App& app, Call call);

}  // namespace qv
