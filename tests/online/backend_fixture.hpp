#pragma once
// A fake backend server, Mojang session server and download server on 127.0.0.1 and a
// launcher set up against them, with signed-in accounts whose Minecraft tokens the test hands
// out and a session clock that the test moves.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.hpp"
#include "online/session.hpp"
#include "support/fake_server.hpp"
#include "support/test_app.hpp"

namespace qvtest {

inline const std::string kAliceUuid = "0123abcd-0000-4000-8000-00000000000a";
inline const std::string kBobUuid = "0123abcd-0000-4000-8000-00000000000b";

// One request with the server it reached, in arrival order across the three servers.
struct Seen {
  std::string server;  // "backend", "mojang" or "downloads"
  RecordedRequest request;
  std::string line() const { return request.method + " " + request.path; }
};

// Holds a fake server's handler until the test lets it go. Handlers keep it through a
// shared pointer, so it lives as long as the last handler that waits on it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool arrived = false;
  bool released = false;
  // In the handler: note the arrival and wait (bounded) for the release.
  void hold() {
    std::unique_lock lk(m);
    arrived = true;
    cv.notify_all();
    cv.wait_for(lk, std::chrono::seconds(30), [&] { return released; });
  }
  bool wait_arrived(std::chrono::seconds limit) {
    std::unique_lock lk(m);
    return cv.wait_for(lk, limit, [&] { return arrived; });
  }
  void release() {
    std::lock_guard lk(m);
    released = true;
    cv.notify_all();
  }
};

class OnlineTest : public ::testing::Test {
 protected:
  // The backend answers challenges with "challenge-N", verifies with "session-N" and
  // answers GET /v1/me with the record of the session's player; Mojang accepts every join.
  OnlineTest() { default_routes(); }
  void default_routes();

  // Writes accounts.json (Alice and Bob, `active` the active one or none) and runs the setup.
  void start(const std::optional<std::string>& active = kAliceUuid);
  std::expected<qv::Json, std::string> call(const std::string& cmd, qv::Json args = qv::Json::object());
  void make_active(const std::optional<std::string>& uuid);
  // Every request of the three servers in arrival order.
  std::vector<Seen> seen() const;
  std::vector<std::string> lines() const;
  void clear_logs();
  std::shared_ptr<qv::BackendSessionSlot> slot() const;
  // The session tokens handed out so far, and the Minecraft tokens.
  std::vector<std::string> secrets() const;

  // What the fake servers' handlers use is declared before the servers, so that it outlives
  // a handler still running when the servers stop.
  std::atomic<int> challenges{0};
  std::atomic<int> sessions{0};
  std::mutex mutex;
  std::map<std::string, std::string> valid;  // session token -> player name

  FakeServer backend;
  FakeServer mojang;
  FakeServer downloads;
  std::unique_ptr<TestApp> t;

  std::chrono::steady_clock::time_point clock_base = std::chrono::steady_clock::now();
  std::chrono::seconds clock_offset{0};
  int token_fetches = 0;
  std::optional<qv::AppError> token_failure;
  std::optional<std::string>
      backend_url_override;  // a backend address other than the fake's  // what the sign-in answers instead of a token
};

}  // namespace qvtest
