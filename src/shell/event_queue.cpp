#include "shell/event_queue.hpp"

#include <utility>

namespace qv {

std::string page_json(const Json& v) { return v.dump(-1, ' ', true, Json::error_handler_t::replace); }

std::string skipped_lines_text(std::size_t count) {
  return "\u2026 " + std::to_string(count) + (count == 1 ? " line skipped" : " lines skipped");
}

EventQueue::EventQueue(Limits limits) : limits_(limits) {}

bool EventQueue::push(const std::string& event, const Json& payload) {
  Entry entry;
  entry.event = event;
  const bool log_line = event == kGameLogEvent && payload.is_object() && payload.contains("profileId") &&
                        payload["profileId"].is_string() && payload.contains("line") && payload["line"].is_string();
  if (log_line) {
    entry.profile_id = payload["profileId"].get<std::string>();
    entry.line = payload["line"].get<std::string>();
  } else {
    entry.payload_json = page_json(payload);  // made here, on the sender's thread
  }

  std::lock_guard lk(mutex_);
  if (log_line) {
    if (log_lines_ >= limits_.log_lines || log_bytes_ + entry.line.size() > limits_.log_bytes) {
      auto open = open_notes_.find(entry.profile_id);
      if (open != open_notes_.end()) {
        ++entries_[open->second - first_serial_].skipped;
        return false;  // a note waits already, so the consumer is awake
      }
      // One small note beyond the bound: at most one waiting per profile.
      entry.line.clear();
      entry.skipped = 1;
      open_notes_[entry.profile_id] = first_serial_ + entries_.size();
    } else {
      open_notes_.erase(entry.profile_id);  // later losses come after this line
      ++log_lines_;
      log_bytes_ += entry.line.size();
    }
  }
  entries_.push_back(std::move(entry));
  return !std::exchange(awake_, true);
}

std::vector<EventQueue::Item> EventQueue::take(std::size_t max) {
  std::vector<Item> out;
  std::lock_guard lk(mutex_);
  while (!entries_.empty() && out.size() < max) {
    Entry& e = entries_.front();
    if (e.payload_json.empty()) {
      if (e.skipped) {
        open_notes_.erase(e.profile_id);
        e.line = skipped_lines_text(e.skipped);
      } else {
        --log_lines_;
        log_bytes_ -= e.line.size();
      }
      e.payload_json = page_json(Json{{"profileId", e.profile_id}, {"line", e.line}});
    }
    out.push_back({std::move(e.event), std::move(e.payload_json)});
    entries_.pop_front();
    ++first_serial_;
  }
  if (out.empty()) awake_ = false;
  return out;
}

std::size_t EventQueue::end_serial() const {
  std::lock_guard lk(mutex_);
  return first_serial_ + entries_.size();
}

std::size_t EventQueue::taken_serial() const {
  std::lock_guard lk(mutex_);
  return first_serial_;
}

std::size_t EventQueue::log_lines() const {
  std::lock_guard lk(mutex_);
  return log_lines_;
}

std::size_t EventQueue::log_bytes() const {
  std::lock_guard lk(mutex_);
  return log_bytes_;
}

}  // namespace qv
