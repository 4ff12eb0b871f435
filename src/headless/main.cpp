// quorvane-headless: the launcher's start-up and commands without a window, driven by
// JSON lines on standard input. A development and test tool.
//
// In:  {"id": <any>, "cmd": "<name>", "args": {...}}          one per line
// Out: {"id": <id>, "ok": <answer>} | {"id": <id>, "err": "<text>"}
//      {"event": "<name>", "payload": <payload>}
//      {"shell": "<action>", ...}
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "headless/headless_shell.hpp"
#include "headless/request.hpp"

int main(int argc, char** argv) {
  using namespace qv;
  std::vector<std::string> args(argv, argv + argc);
  HeadlessShell shell(stdout);
  App app(shell, Endpoints::from_environment(), args);
  register_early_states(app);
  if (auto r = setup_hook(app); !r) {
    std::cerr << fatal_setup_text(r.error()) << std::endl;
    return kFatalExitCode;
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::size_t pending = 0;

  std::string line;
  while (std::getline(std::cin, line)) {
    auto request = read_request_line(line);
    if (!request) continue;
    Json id = request->id;
    if (!request->valid) {
      shell.write_line(Json{{"id", id}, {"err", kBadRequestText}});
      continue;
    }
    Call call;
    call.cmd = std::move(request->cmd);
    if (request->args) call.args = std::move(*request->args);
    {
      std::lock_guard lk(mutex);
      ++pending;
    }
    call.reply = [&, id](std::expected<Json, std::string> answer) {
      if (answer)
        shell.write_line(Json{{"id", id}, {"ok", std::move(*answer)}});
      else
        shell.write_line(Json{{"id", id}, {"err", answer.error()}});
      std::lock_guard lk(mutex);
      --pending;
      cv.notify_all();
    };
    std::string name = call.cmd;
    Reply reply = call.reply;
    if (!invoke_handler(app, std::move(call))) reply(std::unexpected(command_not_found_text(name)));
  }

  // Nobody is left to work in a sign-in view once the input has ended: its views close, as
  // when the player closes them, so that a waiting sign-in ends instead of waiting for ever.
  {
    std::unique_lock lk(mutex);
    while (!cv.wait_for(lk, std::chrono::milliseconds(100), [&] { return pending == 0; })) {
      lk.unlock();
      shell.close_all_child_views();
      lk.lock();
    }
  }
  // The start-up sign-in ends the process itself; wait for it.
  if (std::ranges::find(args, std::string("--add-account")) != args.end()) {
    while (app.tasks.running("sign-in")) {
      shell.close_all_child_views();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    app.tasks.wait_idle();
  }
  shutdown(app);
  std::fflush(stdout);
  std::_Exit(0);
}
