#include "support/fake_server.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <stdexcept>

namespace qvtest {

std::string non_loopback_address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {0};
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
  }
  freeifaddrs(list);
  return found;
}

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

FakeServer::FakeServer() : FakeServer("127.0.0.1") {}

FakeServer::FakeServer(const std::string& host) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Delete(".*", handler);
  server_.Patch(".*", handler);
  server_.set_keep_alive_max_count(1000);
  server_.set_tcp_nodelay(true);  // small answers would otherwise wait for delayed ACKs
  server_.new_task_queue = [] { return new httplib::ThreadPool(48); };
  port_ = server_.bind_to_any_port(host);
  if (port_ <= 0) throw std::runtime_error("fake server: no port on " + host);
  base_ = "http://" + host + ":" + std::to_string(port_);
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() { stop(); }

void FakeServer::stop() {
  server_.stop();
  if (thread_.joinable()) thread_.join();  // the pool's workers, and so every handler, have ended
}

void FakeServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lk(mutex_);
  routes_[{method, path}] = std::move(handler);
}

void FakeServer::serve(const std::string& path, std::string body, int status, const std::string& content_type) {
  on("GET", path, [body = std::move(body), status, content_type](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, content_type);
  });
}

void FakeServer::fallback(Handler handler) {
  std::lock_guard lk(mutex_);
  fallback_ = std::move(handler);
}

void FakeServer::remove(const std::string& method, const std::string& path) {
  std::lock_guard lk(mutex_);
  routes_.erase({method, path});
}

void FakeServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  int now = ++in_flight_;
  int seen = max_in_flight_.load();
  while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
  }
  RecordedRequest rec;
  rec.method = req.method;
  rec.path = req.path;
  if (auto q = req.target.find('?'); q != std::string::npos) rec.query = req.target.substr(q + 1);
  rec.body = req.body;
  for (const auto& [k, v] : req.headers) rec.headers.emplace(k, v);
  rec.at = std::chrono::steady_clock::now();
  rec.in_flight = now;
  Handler h;
  {
    std::lock_guard lk(mutex_);
    log_.push_back(rec);
    auto it = routes_.find({req.method, req.path});
    if (it != routes_.end())
      h = it->second;
    else if (fallback_)
      h = fallback_;
  }
  if (h) {
    h(req, res);
  } else {
    res.status = 404;
    res.set_content("not found", "text/plain");
  }
  --in_flight_;
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lk(mutex_);
  return log_;
}

std::size_t FakeServer::count(const std::string& path) const {
  std::lock_guard lk(mutex_);
  std::size_t n = 0;
  for (const auto& r : log_) n += r.path == path;
  return n;
}

std::size_t FakeServer::count_prefix(const std::string& prefix) const {
  std::lock_guard lk(mutex_);
  std::size_t n = 0;
  for (const auto& r : log_) n += r.path.starts_with(prefix);
  return n;
}

void FakeServer::clear_log() {
  std::lock_guard lk(mutex_);
  log_.clear();
  max_in_flight_ = 0;
}

}  // namespace qvtest
