// The queue of events for the page: order kept, "game-log" lines bounded while the page falls
// behind, lost lines counted in one note in their place, every other event kept, and the
// consumer woken exactly when it is idle.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "shell/event_queue.hpp"

namespace {

using qv::EventQueue;
using qv::Json;

Json log_line(const std::string& profile, const std::string& line) {
  return Json{{"profileId", profile}, {"line", line}};
}

// "event payload" per item, for compact expectations.
std::vector<std::string> take_all(EventQueue& q) {
  std::vector<std::string> out;
  for (auto batch = q.take(1000); !batch.empty(); batch = q.take(1000))
    for (auto& item : batch) out.push_back(item.event + " " + item.payload_json);
  return out;
}

std::string log_item(const std::string& profile, const std::string& line) {
  return "game-log " + qv::page_json(log_line(profile, line));
}

TEST(EventQueue, KeepsOrderAndWakesTheConsumerOnlyWhenIdle) {
  EventQueue q;
  EXPECT_TRUE(q.push("progress", Json{{"done", 1}})) << "an idle consumer is woken";
  EXPECT_FALSE(q.push("game-log", log_line("p", "one"))) << "it is awake until it finds nothing";
  EXPECT_FALSE(q.push("game-state", Json{{"running", false}}));
  auto batch = q.take(2);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].event, "progress");
  EXPECT_EQ(batch[0].payload_json, R"({"done":1})");
  EXPECT_EQ(batch[1].payload_json, R"({"profileId":"p","line":"one"})");
  EXPECT_FALSE(q.push("game-log", log_line("p", "two"))) << "still awake between batches";
  EXPECT_EQ(take_all(q), (std::vector<std::string>{R"(game-state {"running":false})", log_item("p", "two")}));
  EXPECT_TRUE(q.push("game-log", log_line("p", "three"))) << "drained: the next push wakes it again";
  // Text for the page is ASCII JSON: a line separator cannot end the page's string.
  q.take(10);
  q.push("game-log", log_line("p", "a\u2028b"));
  EXPECT_EQ(q.take(1)[0].payload_json, R"({"profileId":"p","line":"a\u2028b"})");
}

TEST(EventQueue, AFloodKeepsTheBoundAndLeavesOneNoteWhereLinesWereLost) {
  EventQueue q({.log_lines = 100, .log_bytes = 1u << 20});
  for (int i = 0; i < 1'000'000; ++i) q.push("game-log", log_line("p", "line " + std::to_string(i)));
  EXPECT_EQ(q.log_lines(), 100u) << "the bound, and one note besides";
  q.push("game-state", Json{{"profileId", "p"}, {"running", false}});  // never dropped, even now
  auto got = take_all(q);
  ASSERT_EQ(got.size(), 102u);
  EXPECT_EQ(got[0], log_item("p", "line 0"));
  EXPECT_EQ(got[99], log_item("p", "line 99"));
  EXPECT_EQ(got[100], log_item("p", "\u2026 999900 lines skipped"));
  EXPECT_EQ(got[101], R"(game-state {"profileId":"p","running":false})");
  EXPECT_EQ(q.log_lines(), 0u);
  EXPECT_EQ(q.log_bytes(), 0u);
}

TEST(EventQueue, LinesAfterANoteGetTheirOwnNote) {
  EventQueue q({.log_lines = 2, .log_bytes = 1u << 20});
  for (const char* l : {"a", "b", "c"}) q.push("game-log", log_line("p", l));  // c lost
  q.push("game-log", log_line("q", "x"));                                      // another profile's own note
  ASSERT_EQ(q.take(1).size(), 1u);                                             // the page took "a": room for one line
  q.push("game-log", log_line("p", "d"));
  q.push("game-log", log_line("p", "e"));  // lost after "d": a new note after it
  q.push("game-log", log_line("p", "f"));
  EXPECT_EQ(take_all(q), (std::vector<std::string>{log_item("p", "b"), log_item("p", "\u2026 1 line skipped"),
                                                   log_item("q", "\u2026 1 line skipped"), log_item("p", "d"),
                                                   log_item("p", "\u2026 2 lines skipped")}));
}

TEST(EventQueue, TheByteBoundHoldsForLongLines) {
  EventQueue q({.log_lines = 1000, .log_bytes = 10'000});
  const std::string long_line(4000, 'x');
  for (int i = 0; i < 5; ++i) q.push("game-log", log_line("p", long_line));
  q.push("game-log", log_line("p", std::string(20'000, 'y')));  // longer than the whole bound
  EXPECT_LE(q.log_bytes(), 10'000u);
  auto got = take_all(q);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], log_item("p", "\u2026 4 lines skipped"));
}

TEST(EventQueue, ProducersOnOtherThreadsLoseNothingButCountedLines) {
  // Two games flooding while a slow page takes small batches: every line arrives or is
  // counted in a note, in each profile's own order.
  EventQueue q({.log_lines = 50, .log_bytes = 1u << 20});
  constexpr int kLines = 200'000;
  std::atomic<int> done{0};
  auto produce = [&](std::string profile) {
    for (int i = 0; i < kLines; ++i) q.push("game-log", log_line(profile, std::to_string(i)));
    ++done;
  };
  std::thread a(produce, "a"), b(produce, "b");
  std::map<std::string, long> seen, skipped, next;
  auto consume = [&](const std::vector<EventQueue::Item>& batch) {
    for (const auto& item : batch) {
      Json p = Json::parse(item.payload_json);
      std::string profile = p["profileId"], line = p["line"];
      if (line.starts_with("\u2026 ")) {
        skipped[profile] += std::stol(line.substr(4));
      } else {
        long n = std::stol(line);
        EXPECT_GE(n, next[profile]) << "in order";
        next[profile] = n + 1;
        ++seen[profile];
      }
    }
  };
  while (done < 2) {
    consume(q.take(7));
    EXPECT_LE(q.log_lines(), 50u);
  }
  a.join();
  b.join();
  for (auto batch = q.take(7); !batch.empty(); batch = q.take(7)) consume(batch);
  for (const char* profile : {"a", "b"}) EXPECT_EQ(seen[profile] + skipped[profile], kLines) << profile;
}

}  // namespace
