#pragma once
// Events on their way from any thread to the page, in the order they were sent.
//
// A game can print far faster than the page can draw: its "game-log" lines are held up to a
// bound (lines and bytes). A line that arrives while the bound is reached is not kept; the
// lines a profile lost become one line of their own, "… 1234 lines skipped", in the place of
// the first of them, so the log shows where output is missing. Every other event is kept: they
// are few (progress is throttled where it is made) and the page relies on each of them.
//
// The consumer takes batches and delivers one at a time, so nothing piles up beyond the queue
// while the page is busy; push() tells the producer when the consumer must be woken.
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qv {

// Text for the page: compact JSON in ASCII only, so that no character (U+2028, a lone
// surrogate, invalid UTF-8) can change what the receiving side reads.
std::string page_json(const Json& v);

// The event whose lines may be skipped, and the text that stands for skipped lines.
inline constexpr const char* kGameLogEvent = "game-log";
std::string skipped_lines_text(std::size_t count);

class EventQueue {
 public:
  struct Limits {
    std::size_t log_lines = 2000;      // held "game-log" lines at most
    std::size_t log_bytes = 1u << 20;  // and their text at most
  };
  struct Item {
    std::string event;
    std::string payload_json;  // compact ASCII JSON, as the page reads it
  };

  explicit EventQueue(Limits limits);
  EventQueue() : EventQueue(Limits{}) {}

  // Any thread. True when the consumer is idle and must be woken to take(); it then stays
  // awake (further pushes answer false) until a take() finds nothing.
  bool push(const std::string& event, const Json& payload);

  // Consumer only. Up to `max` items in order; empty means the queue is drained and the
  // consumer is idle again (the next push wakes it).
  std::vector<Item> take(std::size_t max);

  // Serial numbers: every entry gets the next one when it is pushed. end_serial() is the serial
  // the next entry will get, taken_serial() that of the first entry not yet taken. A consumer
  // uses them to learn when everything pushed before some moment has been handed out.
  std::size_t end_serial() const;
  std::size_t taken_serial() const;

  // Held "game-log" lines and their bytes (skip notes not counted: one per profile at most).
  std::size_t log_lines() const;
  std::size_t log_bytes() const;

 private:
  struct Entry {
    std::string event;
    std::string payload_json;  // other events
    std::string profile_id;    // game-log lines
    std::string line;
    std::size_t skipped = 0;  // a skip note: the number of lines it stands for
  };

  const Limits limits_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  // Serial number of the first entry of `entries_`, so that a note's place survives takes.
  std::size_t first_serial_ = 0;
  // Per profile, the serial of its skip note that is still waiting: more lost lines are added
  // to it while it waits, so a flood costs one entry.
  std::map<std::string, std::size_t> open_notes_;
  std::size_t log_lines_ = 0;
  std::size_t log_bytes_ = 0;
  bool awake_ = false;
};

}  // namespace qv
