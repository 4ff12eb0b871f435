#pragma once
// Owned asynchronous work. Each task runs on a thread of its own: tasks block on network,
// file and process work, so a fixed pool could starve, and threads are cheap here. A task is
// registered under a key (a command with its profile id, the sign-in, the update, a running
// game) with a stop source, so that cancelling a sign-in, stopping a game, stopping an update
// download and closing the window all go through stop(): the downloader and the HTTP client
// end their transfers when the token they were given is stopped.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>

namespace qv {

class Tasks {
 public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  ~Tasks() { wait_idle(); }

  // Starts fn on a new thread under key. Once stop_all has run, fn still runs but its token
  // is already stopped, so it ends at its first look.
  void spawn(std::string key, std::function<void(std::stop_token)> fn);
  // Asks every task under key to stop; false when none runs. Stop callbacks run inside this
  // call and must not call back into Tasks.
  bool stop(const std::string& key);
  // True while a task runs under key.
  bool running(const std::string& key);
  // Asks every task to stop and waits up to `bound` for them to end; false if some still run.
  bool stop_all(std::chrono::milliseconds bound);
  // Waits until no task runs (tests and the headless driver only).
  void wait_idle();

 private:
  struct Entry {
    std::string key;
    std::stop_source stop;
  };
  std::mutex mutex_;
  std::condition_variable cv_;
  std::list<Entry> entries_;
  bool stopping_ = false;
};

}  // namespace qv
