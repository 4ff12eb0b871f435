#pragma once
// The "progress" event of installs and launches, and its throttle: at most one report every
// 50 ms, except that a report whose done equals its total is always sent.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qv {

class Shell;

Json progress_payload(std::string_view profile_id, std::string_view stage, std::string_view text, std::uint64_t done,
                      std::uint64_t total);

class ProgressReporter {
 public:
  using Emitter =
      std::function<void(std::string_view stage, std::string_view text, std::uint64_t done, std::uint64_t total)>;
  using Clock = std::chrono::steady_clock;

  // Emits "progress" for the profile through the shell.
  ProgressReporter(Shell& shell, std::string profile_id);
  explicit ProgressReporter(Emitter emitter);
  // With a clock of the caller's, so that the throttle can be shown without waiting.
  ProgressReporter(Emitter emitter, std::function<Clock::time_point()> now);

  // Drops a report with done != total that comes less than 50 ms after the last one sent.
  void throttle(std::string_view stage, std::string_view text, std::uint64_t done, std::uint64_t total);
  // A status line: always sent.
  void report(std::string_view stage, std::string_view text, std::uint64_t done = 0, std::uint64_t total = 0);
  // A (done, total) counter for one stage's text, sent through the throttle: the shape of the
  // downloader's progress callback. The reporter must outlive it.
  std::function<void(std::uint64_t done, std::uint64_t total)> counter(std::string_view stage, std::string_view text);

 private:
  Emitter emitter_;
  std::function<Clock::time_point()> now_;
  Clock::time_point last_emit_;
};

}  // namespace qv
