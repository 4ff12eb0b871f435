#pragma once
// A fake Discord client: accepts on "discord-ipc-<digit>" in its folder, answers each
// handshake with one frame (or never) and records every frame it reads, per connection.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "launch/discord.hpp"

namespace qvtest {

struct Frame {
  int conn = 0;
  std::uint32_t opcode = 0;
  std::string text;
  nlohmann::json json() const { return nlohmann::json::parse(text); }
};

class FakeDiscord {
 public:
  // Silent: accepts and reads, never answers.
  enum class Reply { Ready, Oversized, Silent };
  FakeDiscord(std::filesystem::path dir, int digit, Reply reply = Reply::Ready) : reply_(reply) {
    path_ = dir / ("discord-ipc-" + std::to_string(digit));
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeDiscord() { stop(); }
  // Quits like Discord: the listening socket and every connection go away.
  void stop() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    {
      std::lock_guard lk(mutex_);
      for (int c : conns_) ::shutdown(c, SHUT_RDWR);
    }
    thread_.join();
    for (auto& t : readers_) t.join();
    for (int c : conns_) ::close(c);
    ::close(fd_);
    fd_ = -1;
    std::filesystem::remove(path_);
  }
  bool wait_frames(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lk(mutex_);
    return cv_.wait_for(lk, limit, [&] { return frames_.size() >= n; });
  }
  bool wait_closed(int conn, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lk(mutex_);
    return cv_.wait_for(lk, limit, [&] { return closed_.contains(conn); });
  }
  std::vector<Frame> frames() {
    std::lock_guard lk(mutex_);
    return frames_;
  }

 private:
  void serve() {
    for (int n = 0;; ++n) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard lk(mutex_);
      conns_.push_back(c);
      readers_.emplace_back([this, c, n] { read_conn(c, n); });
    }
  }
  bool read_exact(int c, char* buf, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      ssize_t r = ::recv(c, buf + done, size - done, 0);
      if (r <= 0) return false;
      done += static_cast<std::size_t>(r);
    }
    return true;
  }
  void read_conn(int c, int n) {
    for (bool first = true;; first = false) {
      unsigned char h[8];
      if (!read_exact(c, reinterpret_cast<char*>(h), 8)) break;
      std::uint32_t op = h[0] | h[1] << 8 | h[2] << 16 | static_cast<std::uint32_t>(h[3]) << 24;
      std::uint32_t len = h[4] | h[5] << 8 | h[6] << 16 | static_cast<std::uint32_t>(h[7]) << 24;
      std::string body(len, '\0');
      if (!read_exact(c, body.data(), len)) break;
      {
        std::lock_guard lk(mutex_);
        frames_.push_back({n, op, body});
      }
      cv_.notify_all();
      if (first && reply_ != Reply::Silent) {
        std::string reply;
        if (reply_ == Reply::Ready) {
          reply = qv::discord_frame(1, {{"cmd", "DISPATCH"}, {"evt", "READY"}});
        } else {
          std::string big(70000, ' ');
          reply = qv::discord_frame(1, {{"pad", big}});
        }
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    {
      std::lock_guard lk(mutex_);
      closed_.insert(n);
    }
    cv_.notify_all();
  }

  Reply reply_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::thread thread_;
  std::vector<std::thread> readers_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> conns_;
  std::vector<Frame> frames_;
  std::set<int> closed_;
};

}  // namespace qvtest
