#pragma once
// The built-in "plugin:" commands that the page may call under the allow-list: the
// application's name and version, the main window's state and title-bar actions, the page's
// event listeners and a few path helpers. Each family of commands is a table of
// {name, handler} rows.
//
// Main thread only.
#include <string_view>

#include "core/json.hpp"
#include "shell/context.hpp"

namespace qv {

class Bridge;
class MainWindow;

class BuiltinCommands {
 public:
  BuiltinCommands(const AppContext& context, MainWindow& window, Bridge& bridge)
      : context_(context), window_(window), bridge_(bridge) {}

  // Runs the command with the full key ("plugin:window|minimize"). A key that names no
  // built-in command fails with a text that says so.
  Result<Json> run(std::string_view key, const Json& args);

 private:
  const AppContext& context_;
  MainWindow& window_;
  Bridge& bridge_;
};

}  // namespace qv
