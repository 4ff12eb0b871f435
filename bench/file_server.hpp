#pragma once
// A small static file server for the install benchmark: HTTP/1.1 GET with keep-alive on
// 127.0.0.1, one thread per connection, bodies sent with sendfile(2) straight from the page
// cache. It only has to be fast enough not to be what the benchmark measures.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class FileServer {
 public:
  explicit FileServer(std::filesystem::path root);
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::uint64_t requests() const { return requests_.load(); }
  std::uint64_t bytes_sent() const { return bytes_.load(); }
  std::uint64_t connections() const { return connections_.load(); }
  void reset_counters();

 private:
  void accept_loop();
  void serve(int fd);

  std::filesystem::path root_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::atomic<std::uint64_t> requests_{0}, bytes_{0}, connections_{0};
};

}  // namespace bench
