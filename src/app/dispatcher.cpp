#include "app/dispatcher.hpp"

#include <cstdio>
#include <filesystem>
#include <new>
#include <set>
#include <stdexcept>
#include <vector>

#include "app/core_commands.hpp"
#include "auth/commands.hpp"
#include "content/commands.hpp"
#include "install/commands.hpp"
#include "launch/commands.hpp"
#include "online/commands.hpp"
#include "updater/commands.hpp"

namespace qv {

namespace {

constexpr std::size_t kCommandCount = 48;

std::vector<CommandRow> join_rows() {
  std::vector<CommandRow> rows;
  for (auto part : {core_command_rows(), install_command_rows(), auth_command_rows(), launch_command_rows(),
                    content_command_rows(), online_command_rows(), updater_command_rows()})
    rows.insert(rows.end(), part.begin(), part.end());
  std::set<std::string_view> names;
  for (const auto& r : rows)
    if (!names.insert(r.name).second) throw std::logic_error("command listed twice: " + std::string(r.name));
  if (rows.size() != kCommandCount) throw std::logic_error("the command table must hold 48 commands");
  return rows;
}

const std::vector<CommandRow>& table() {
  static const std::vector<CommandRow> rows = join_rows();
  return rows;
}

// The answer for the exception being handled. A file error and a lack of memory say so; any
// other text of a library may quote what it was reading, so the page and the log get only the
// command's name.
std::string exception_text(const std::string& cmd) {
  try {
    throw;
  } catch (const std::filesystem::filesystem_error&) {
    return error_from_current_exception().display();
  } catch (const std::bad_alloc&) {
    return error_from_current_exception().display();
  } catch (...) {
    std::fprintf(stderr, "The command %s was ended by an internal error.\n", cmd.c_str());
    std::fflush(stderr);
    return kInternalErrorText;
  }
}

// Every exception stops here: whatever a body (or a library under it) throws becomes that
// call's failure answer, on the main thread and in a task alike, and the process goes on.
void run_call(App& app, const CommandRow& row, const Call& call, std::stop_token stop) {
  std::expected<Json, std::string> answer;
  try {
    for (const Need& n : row.needs)
      if (n.present && !n.present(app.states)) throw ArgFailure{state_not_managed_text(n.field, call.cmd)};
    ArgReader args(call);
    CommandContext ctx{app, args, std::move(stop)};
    auto r = row.run(ctx);
    if (r)
      answer = std::move(*r);
    else
      answer = std::unexpected(r.error().display());
  } catch (const ArgFailure& f) {
    answer = std::unexpected(f.text);
  } catch (...) {
    answer = std::unexpected(exception_text(call.cmd));
  }
  if (call.reply) call.reply(std::move(answer));
}

std::string task_key(const CommandRow& row, const Call& call) {
  std::string key(row.name);
  if (!row.task_arg.empty() && call.args.is_object()) {
    auto it = call.args.find(row.task_arg);
    if (it != call.args.end() && it->is_string()) key += ":" + it->get<std::string>();
  }
  return key;
}

}  // namespace

const CommandRow* find_command(std::string_view name) {
  for (const auto& c : table())
    if (c.name == name) return &c;
  return nullptr;
}

std::span<const CommandRow> all_commands() { return table(); }

void run_command(App& app, const CommandRow& row, Call call) {
  if (row.kind == CommandKind::Sync) {
    run_call(app, row, call, std::stop_token{});
  } else {
    // The whole call moves into the task; its arguments are read there, not on the main thread.
    std::string key = task_key(row, call);
    app.tasks.spawn(std::move(key),
                    [&app, &row, call = std::move(call)](std::stop_token stop) { run_call(app, row, call, stop); });
  }
}

bool invoke_handler(App& app, Call call) {
  const CommandRow* row = find_command(call.cmd);
  if (!row) return false;
  run_command(app, *row, std::move(call));
  return true;
}

}  // namespace qv
