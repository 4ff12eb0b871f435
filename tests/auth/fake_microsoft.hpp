#pragma once
// Fake Microsoft identity platform, Xbox Live, XSTS and Minecraft services on one loopback
// server (their paths do not overlap). Every route answers the happy path until a test
// replaces it; the token endpoint answers from a queue (the last answer repeats).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "core/endpoints.hpp"
#include "core/json.hpp"
#include "support/fake_server.hpp"

namespace qvtest {

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

class FakeMicrosoft {
 public:
  FakeMicrosoft();
  ~FakeMicrosoft();
  // Every route back to the happy path, the token queue to its first answer, the log emptied.
  void reset();
  // The four sign-in endpoints pointed at this server (the others stay at their defaults).
  qv::Endpoints endpoints() const;

  // What the token endpoint answers next; each answer is used once, the last one repeats.
  void queue_token(Answer a);
  void set_profile(std::string id, std::string name);
  void set_xuid(std::string xuid);
  void set_mc_token(std::string token, qv::Json expires_in = 86400);
  // Replaces one service's answer (paths: "/user/authenticate", "/xsts/authorize",
  // "/authentication/login_with_xbox", "/minecraft/profile", the device-code path).
  void answer(const std::string& method, const std::string& path, Answer a);

  // Answers the route with a body that never ends, sent fast enough (about 20 KiB/s) to stay
  // above the HTTP client's speed floor, so that only a stop can end the request.
  void drip(const std::string& method, const std::string& path);
  // Waits (up to `limit`) until `count` dripping answers have begun in all.
  bool wait_dripping(std::size_t count = 1, std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Requests to one path, in arrival order.
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  // The form fields of a recorded body, in order.
  static std::vector<std::pair<std::string, std::string>> form(const std::string& body);

 private:
  mutable std::mutex mutex_;
  std::condition_variable dripping_cv_;
  std::size_t dripping_ = 0;
  std::atomic<bool> closing_{false};
  std::deque<Answer> token_answers_;
  bool first_queued_ = false;
  std::string profile_id_ = "0f3c2b8a9d4e4f6a8b7c6d5e4f3a2b1c";
  std::string profile_name_ = "Steve";
  std::string xuid_ = "2535400000000001";
  std::string mc_token_ = "mc-access-1";
  qv::Json expires_in_ = 86400;

 public:
  // Declared last: it stops, and its handlers end, before the members that they use go.
  FakeServer server;
  static constexpr const char* kTokenPath = "/consumers/oauth2/v2.0/token";
  static constexpr const char* kDevicePath = "/consumers/oauth2/v2.0/devicecode";
};

// A profile id of this test process alone (the prefix, 24 hexadecimal digits, then the process
// id as 8), so that test processes running side by side share no secret-store entries.
std::string profile_id_of_this_process(const std::string& prefix24);

qv::Json device_code_json(const std::string& device_code = "dev-code-1", qv::Json expires_in = 900,
                          qv::Json interval = 5);

}  // namespace qvtest
