#include "shell/bridge.hpp"

#include <webkit2/webkit2.h>

#include "app/dispatcher.hpp"
#include "shell/capabilities.hpp"
#include "shell/main_loop.hpp"
#include "shell/main_window.hpp"
#include "shell/page_scheme.hpp"

namespace qv {

namespace {

// The name the page's script posts its calls under.
constexpr const char* kMessageHandler = "quorvane";

// Events handed to the page in one call: enough to keep up with a chatty game, few enough that
// one call stays short for the page.
constexpr std::size_t kEventBatch = 256;

}  // namespace

// One pending answer to the page.
struct Bridge::PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
  ~PendingReply() {
    if (reply) webkit_script_message_reply_unref(reply);
    if (js) g_object_unref(js);
  }
};

struct Bridge::Signals {
  struct BatchCall {
    Bridge* bridge;
    std::weak_ptr<int> alive;
    std::size_t through;  // the serial after the batch's last event
  };
  // The page has run the batch in flight (or could not: a page that went away meanwhile).
  static void on_batch_done(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BatchCall> call(static_cast<BatchCall*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    g_clear_error(&error);
    if (call->alive.expired()) return;
    call->bridge->events_shown_ = call->through;
    call->bridge->release_answers();
    call->bridge->pump_events();
  }
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
    static_cast<Bridge*>(self)->on_script_message(value, reply);
    return TRUE;
  }
};

Bridge::Bridge(const AppContext& context, const MainWindow& window, BuiltinRunner builtins)
    : context_(context), window_(window), builtins_(std::move(builtins)), main_thread_(std::this_thread::get_id()) {}

Bridge::~Bridge() {
  replies_.clear();
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
}

WebKitUserContentManager* Bridge::content_manager() {
  if (content_) return content_;
  content_ = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(context_.api_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(Signals::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageHandler, nullptr);
  return content_;
}

// ---- events ----

void Bridge::emit(const std::string& event, const Json& payload) {
  if (!events_.push(event, payload)) return;  // the main loop is on it already
  std::weak_ptr<int> alive = alive_;
  post_to_main_loop([this, alive] {
    if (!alive.expired()) pump_events();
  });
}

void Bridge::pump_events() {
  for (;;) {
    std::vector<EventQueue::Item> batch = events_.take(kEventBatch);
    const std::size_t through = events_.taken_serial();
    // Events that are not sent count as shown: answers waiting for them may go.
    auto skip = [&] {
      events_shown_ = through;
      release_answers();
    };
    if (batch.empty()) return skip();  // idle: the next emit wakes us
    WebKitWebView* view = window_.view();
    if (!view) {
      skip();  // nobody to show them to
      continue;
    }
    // Only events that the current document listens to. Names and payloads travel as one JSON
    // text of [name, payload, name, payload, ...], a value of the call, never as script text.
    Json items = Json::array();
    for (auto& item : batch) {
      auto it = listeners_.find(item.event);
      if (it == listeners_.end() || it->second.empty()) continue;
      items.push_back(std::move(item.event));
      items.push_back(std::move(item.payload_json));
    }
    if (items.empty()) {
      skip();
      continue;
    }
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "b", g_variant_new_string(page_json(items).c_str()));
    // The next batch goes once the page has run this one: while it is busy, lines wait in the
    // bounded queue instead of piling up on the way to it.
    webkit_web_view_call_async_javascript_function(
        view, "window.__quorvaneShellDeliver(b);", -1, g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
        Signals::on_batch_done, new Signals::BatchCall{this, alive_, through});
    return;
  }
}

void Bridge::listen(const std::string& event, std::uint64_t id) { listeners_[event].insert(id); }

void Bridge::unlisten(const std::string& event, std::uint64_t id) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) listeners_.erase(it);
}

void Bridge::document_changed() {
  listeners_.clear();
  replies_.clear();
  held_answers_.clear();
}

void Bridge::drop_pending_replies() {
  replies_.clear();
  held_answers_.clear();
}

// ---- calls ----

void Bridge::answer(std::uint64_t id, Answer result) {
  // The events pushed so far were sent before this answer (an emit pushes on its caller's
  // thread before that thread answers).
  const std::size_t after = events_.end_serial();
  if (after <= events_shown_ && held_answers_.empty()) return send_answer(id, std::move(result));
  held_answers_.push_back({after, id, std::move(result)});
}

void Bridge::release_answers() {
  while (!held_answers_.empty() && held_answers_.front().after <= events_shown_) {
    HeldAnswer next = std::move(held_answers_.front());
    held_answers_.pop_front();
    send_answer(next.id, std::move(next.result));
  }
}

void Bridge::send_answer(std::uint64_t id, Answer result) {
  auto it = replies_.find(id);
  if (it == replies_.end()) return;  // answered already, or its document is gone
  std::unique_ptr<PendingReply> p = std::move(it->second);
  replies_.erase(it);
  Json envelope = result ? Json{{"ok", std::move(*result)}} : Json{{"err", result.error()}};
  std::string text = page_json(envelope);
  JSCValue* js_answer = jsc_value_new_string(p->js, text.c_str());
  webkit_script_message_reply_return_value(p->reply, js_answer);
  g_object_unref(js_answer);
}

void Bridge::on_script_message(void* js_value, void* raw_reply) {
  auto* value = static_cast<JSCValue*>(js_value);
  auto pending = std::make_unique<PendingReply>();
  pending->reply = webkit_script_message_reply_ref(static_cast<WebKitScriptMessageReply*>(raw_reply));
  pending->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  std::uint64_t id = next_reply_++;
  replies_[id] = std::move(pending);

  // Main thread only; a bridge that is gone answers nothing.
  std::weak_ptr<int> alive = alive_;
  auto respond = [this, alive, id](Answer result) {
    if (!alive.expired()) answer(id, std::move(result));
  };

  // Only the main view showing the embedded page may call anything.
  WebKitWebView* view = window_.view();
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri || !is_page_uri(uri)) {
    respond(std::unexpected(std::string("Calls are accepted only from the launcher's own page.")));
    return;
  }
  std::string text;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  auto request = parse_strict(text);
  if (!request || !request->is_object() || !request->contains("cmd") || !(*request)["cmd"].is_string()) {
    respond(std::unexpected(std::string("A call is one JSON object with \"cmd\" and \"args\".")));
    return;
  }
  std::string cmd = (*request)["cmd"].get<std::string>();
  Json args = request->contains("args") ? (*request)["args"] : Json::object();

  switch (check_access(context_.allow_list, context_.deny_list, cmd, "main", CallOrigin::Local)) {
    case Access::Denied:
      respond(std::unexpected(not_allowed_text(cmd)));
      return;
    case Access::Allowed: {
      auto r = builtins_(cmd, args);
      respond(r ? Answer(std::move(*r)) : Answer(std::unexpect, r.error().display()));
      return;
    }
    case Access::Dispatcher:
      break;
  }
  if (!app_) {
    respond(std::unexpected(command_not_found_text(cmd)));
    return;
  }
  Call call;
  call.cmd = cmd;
  call.args = std::move(args);
  // Answers of tasks come from other threads; the reply is only touched on the main thread.
  call.reply = [main_thread = main_thread_, respond](Answer result) {
    if (std::this_thread::get_id() == main_thread) {
      respond(std::move(result));
    } else {
      post_to_main_loop([respond, result = std::move(result)]() mutable { respond(std::move(result)); });
    }
  };
  if (!invoke_handler(*app_, std::move(call))) respond(std::unexpected(command_not_found_text(cmd)));
}

}  // namespace qv
