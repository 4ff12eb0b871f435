#pragma once
// A small HTTP server on 127.0.0.1 for tests: routes are added at any time, every request
// is recorded (method, path, query, body, headers, arrival time, requests in flight).
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace qvtest {

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without '?'
  std::string body;
  std::multimap<std::string, std::string> headers;  // names as sent
  std::chrono::steady_clock::time_point at;
  int in_flight = 0;  // requests being served when this one arrived, itself included
  std::string header(const std::string& name) const;
};

class FakeServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeServer();
  // Listens on another address of this machine (for a host that is not loopback).
  explicit FakeServer(const std::string& host);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Stops listening and returns once every handler has returned (the destructor does it too):
  // a test whose handlers use its fixture stops the server before the fixture goes.
  void stop();

  // http://<host>:<port>, 127.0.0.1 unless another host was given
  std::string url() const { return base_; }
  int port() const { return port_; }

  // Exact path match (query ignored); a later route for the same method and path replaces it.
  void on(const std::string& method, const std::string& path, Handler handler);
  // Serves fixed bytes with a status and content type.
  void serve(const std::string& path, std::string body, int status = 200,
             const std::string& content_type = "application/octet-stream");
  // A handler for any path that no exact route matches (method "*" = any method).
  void fallback(Handler handler);
  void remove(const std::string& method, const std::string& path);

  std::vector<RecordedRequest> requests() const;
  std::size_t count(const std::string& path) const;
  std::size_t count_prefix(const std::string& prefix) const;
  int max_in_flight() const { return max_in_flight_.load(); }
  void clear_log();

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string base_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  Handler fallback_;
  std::vector<RecordedRequest> log_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
};

// An IPv4 address of this machine that is not loopback, or "" when it has none.
std::string non_loopback_address();

}  // namespace qvtest
