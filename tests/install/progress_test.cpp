#include <gtest/gtest.h>

#include "install/fake_mirror.hpp"
#include "install/progress.hpp"
#include "support/test_app.hpp"

namespace {

using namespace std::chrono_literals;
using qvtest::ProgressEvent;
using Clock = qv::ProgressReporter::Clock;

// A reporter on a clock that only moves when the test moves it.
struct ManualReporter {
  Clock::time_point now = Clock::time_point{} + 100h;
  std::vector<ProgressEvent> sent;
  qv::ProgressReporter reporter{
      [this](std::string_view stage, std::string_view text, std::uint64_t done, std::uint64_t total) {
        sent.push_back({std::string(stage), std::string(text), done, total});
      },
      [this] { return now; }};
};

TEST(ProgressThrottle, FirstReportIsSentAtOnceAfterCreation) {
  ManualReporter m;
  m.reporter.throttle("assets", "Downloading assets", 1, 200);
  EXPECT_EQ(m.sent, (std::vector<ProgressEvent>{{"assets", "Downloading assets", 1, 200}}));
}

TEST(ProgressThrottle, CountsWithin50msAreDroppedButCompletionAndStatusLinesAreNot) {
  ManualReporter m;
  m.reporter.throttle("assets", "Downloading assets", 1, 200);  // sent, t = 0
  m.now += 10ms;
  m.reporter.throttle("assets", "Downloading assets", 2, 200);  // dropped
  m.now += 39ms;
  m.reporter.throttle("assets", "Downloading assets", 3, 200);  // 49 ms: dropped
  m.now += 1ms;
  m.reporter.throttle("assets", "Downloading assets", 4, 200);  // 50 ms after the last sent one: sent
  m.now += 1ms;
  m.reporter.throttle("assets", "Downloading assets", 200, 200);  // done == total: always sent
  m.now += 1ms;
  m.reporter.throttle("java", "Checking Java", 0, 0);  // a status line 1 ms later: sent
  EXPECT_EQ(m.sent, (std::vector<ProgressEvent>{{"assets", "Downloading assets", 1, 200},
                                                {"assets", "Downloading assets", 4, 200},
                                                {"assets", "Downloading assets", 200, 200},
                                                {"java", "Checking Java", 0, 0}}));
}

TEST(ProgressThrottle, ADroppedReportDoesNotMoveTheWindow) {
  ManualReporter m;
  m.reporter.throttle("libraries", "Downloading libraries", 1, 10);  // sent at t = 0
  for (int i = 0; i < 4; ++i) {
    m.now += 12ms;
    m.reporter.throttle("libraries", "Downloading libraries", 2 + static_cast<std::uint64_t>(i), 10);
  }
  // t = 48 ms: all four dropped; at t = 50 ms the window measured from t = 0 has passed.
  m.now += 2ms;
  m.reporter.throttle("libraries", "Downloading libraries", 6, 10);
  ASSERT_EQ(m.sent.size(), 2u);
  EXPECT_EQ(m.sent[1].done, 6u);
}

TEST(ProgressThrottle, DirectReportIsAlwaysSentAndRestartsTheWindow) {
  ManualReporter m;
  m.reporter.throttle("assets", "Downloading assets", 1, 5);
  m.now += 1ms;
  m.reporter.report("java", "Checking Java");
  m.now += 30ms;
  m.reporter.throttle("java", "Downloading Java", 1, 9);  // 30 ms after the direct report: dropped
  m.now += 20ms;
  m.reporter.throttle("java", "Downloading Java", 2, 9);  // 50 ms after it: sent
  EXPECT_EQ(m.sent, (std::vector<ProgressEvent>{{"assets", "Downloading assets", 1, 5},
                                                {"java", "Checking Java", 0, 0},
                                                {"java", "Downloading Java", 2, 9}}));
}

TEST(ProgressEventPayload, KeysInOrderThroughTheShell) {
  qvtest::RecordingShell shell;
  qv::ProgressReporter reporter(shell, "p");
  reporter.throttle("assets", "Downloading assets", 10, 200);
  auto events = shell.events_named("progress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(qv::to_compact(events[0]),
            R"({"profileId":"p","stage":"assets","text":"Downloading assets","done":10,"total":200})");
}

}  // namespace
