#pragma once
// The bridge between the page and the program: the page's calls (one script message each,
// answered through its reply), the allow-list in front of them, and the events the program
// sends to the page's listeners.
//
// Main thread only, except emit().
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "core/json.hpp"
#include "shell/context.hpp"
#include "shell/event_queue.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace qv {

class MainWindow;

class Bridge {
 public:
  // Runs a built-in "plugin:" command that the allow-list let through.
  using BuiltinRunner = std::function<Result<Json>(const std::string& key, const Json& args)>;

  // `window` is the main window whose page is served; the bridge is made on the main thread.
  Bridge(const AppContext& context, const MainWindow& window, BuiltinRunner builtins);
  // Pending calls are dropped unanswered.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The application that program commands are dispatched to.
  void set_app(App* app) { app_ = app; }

  // The main view's content manager: the page's script and the message handler. Made on the
  // first call; the bridge keeps its own reference.
  WebKitUserContentManager* content_manager();

  // Sends an event to the page's listeners of it. Callable from any thread. Events go out in
  // order, in batches, one batch at a time; "game-log" lines beyond the queue's bound are
  // skipped with a note (EventQueue).
  void emit(const std::string& event, const Json& payload);

  // A new document: the listeners and pending answers of the old one are gone.
  void document_changed();
  // The main window is gone: nobody is left to answer.
  void drop_pending_replies();

  // The page's listeners, kept per event name.
  void listen(const std::string& event, std::uint64_t id);
  void unlisten(const std::string& event, std::uint64_t id);

 private:
  struct PendingReply;
  struct Signals;
  using Answer = std::expected<Json, std::string>;

  void on_script_message(void* js_value, void* reply);
  // Answers a call, but never ahead of an event sent before the answer: such an answer waits
  // until the page has run that event (a command's progress events come before its result).
  void answer(std::uint64_t id, Answer result);
  void send_answer(std::uint64_t id, Answer result);
  void release_answers();
  // Main thread: hands the next batch of events to the page, or goes idle. The next batch
  // follows when the page has run this one.
  void pump_events();

  // Work posted to the main loop by the bridge checks this before touching the bridge.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  const AppContext& context_;
  const MainWindow& window_;
  BuiltinRunner builtins_;
  App* app_ = nullptr;
  std::thread::id main_thread_;
  WebKitUserContentManager* content_ = nullptr;

  // Calls waiting for their answer, by id.
  std::map<std::uint64_t, std::unique_ptr<PendingReply>> replies_;
  std::uint64_t next_reply_ = 1;
  // Listeners of the current document: event name -> listener ids.
  std::map<std::string, std::set<std::uint64_t>> listeners_;
  // Events waiting for the page.
  EventQueue events_;
  // The serial of the first event the page has not run yet (EventQueue's numbering).
  std::size_t events_shown_ = 0;
  // Answers waiting for the events sent before them, in order.
  struct HeldAnswer {
    std::size_t after;  // events_shown_ must reach this
    std::uint64_t id;
    Answer result;
  };
  std::deque<HeldAnswer> held_answers_;
};

}  // namespace qv
