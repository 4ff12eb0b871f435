#include "file_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The request target's path, percent-decoded, query dropped; empty when it is not a plain
// path below the root.
std::string decode_path(const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      i += 2;
    } else {
      out += path[i];
    }
  }
  if (out.empty() || out[0] != '/' || out.find('\0') != std::string::npos) return {};
  for (std::size_t start = 1; start <= out.size();) {
    std::size_t end = out.find('/', start);
    if (end == std::string::npos) end = out.size();
    std::string part = out.substr(start, end - start);
    if (part == ".." || part == ".") return {};
    start = end + 1;
  }
  return out;
}

}  // namespace

FileServer::FileServer(std::filesystem::path root) : root_(std::move(root)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 256) != 0)
    throw std::runtime_error("bind/listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FileServer::~FileServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lk(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : workers_)
    if (t.joinable()) t.join();
}

void FileServer::reset_counters() {
  requests_ = 0;
  bytes_ = 0;
  connections_ = 0;
}

void FileServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++connections_;
    std::lock_guard lk(mutex_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FileServer::serve(int fd) {
  std::string buffer;
  char chunk[8192];
  bool keep_alive = true;
  while (keep_alive && !stopping_) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || buffer.size() > 65536) goto done;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    {
      std::string head = buffer.substr(0, head_end);
      buffer.erase(0, head_end + 4);
      std::string lower = head;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      keep_alive = lower.find("connection: close") == std::string::npos;
      std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
      std::string method = head.substr(0, sp1);
      std::string path = sp1 == std::string::npos ? "" : decode_path(head.substr(sp1 + 1, sp2 - sp1 - 1));
      ++requests_;

      int file = -1;
      struct stat st {};
      if (method == "GET" && !path.empty()) {
        file = ::open((root_.string() + path).c_str(), O_RDONLY | O_CLOEXEC);
        if (file >= 0 && (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode))) {
          ::close(file);
          file = -1;
        }
      }
      std::string conn = keep_alive ? "keep-alive" : "close";
      if (file < 0) {
        std::string body = "not found\n";
        std::string resp = "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nContent-Type: text/plain\r\nConnection: " + conn + "\r\n\r\n" + body;
        if (!send_all(fd, resp.data(), resp.size())) goto done;
        continue;
      }
      std::string resp = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(st.st_size) +
                         "\r\nContent-Type: application/octet-stream\r\nConnection: " + conn + "\r\n\r\n";
      bool ok = send_all(fd, resp.data(), resp.size());
      off_t offset = 0;
      while (ok && offset < st.st_size) {
        ssize_t w = ::sendfile(fd, file, &offset, static_cast<std::size_t>(st.st_size - offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
      }
      ::close(file);
      bytes_ += static_cast<std::uint64_t>(offset);
      if (!ok) goto done;
    }
  }
done : {
  std::lock_guard lk(mutex_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
}
  ::close(fd);
}

}  // namespace bench
