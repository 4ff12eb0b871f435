#include "fake_microsoft.hpp"

#include <unistd.h>

#include <cstdio>
#include <thread>

namespace qvtest {

namespace {
void reply(httplib::Response& res, const Answer& a) {
  res.status = a.status;
  res.set_content(a.body, a.content_type);
}

std::string decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+')
      out += ' ';
    else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else
      out += s[i];
  }
  return out;
}
}  // namespace

qv::Json device_code_json(const std::string& device_code, qv::Json expires_in, qv::Json interval) {
  return qv::Json{{"device_code", device_code},
                  {"user_code", "ABCD-EFGH"},
                  {"verification_uri", "https://www.microsoft.com/link"},
                  {"expires_in", expires_in},
                  {"interval", interval},
                  {"message", "To sign in, use a web browser to open the page."}};
}

std::string profile_id_of_this_process(const std::string& prefix24) {
  char pid[9];
  std::snprintf(pid, sizeof pid, "%08x", static_cast<unsigned>(getpid()));
  return prefix24 + pid;
}

FakeMicrosoft::FakeMicrosoft() { reset(); }

// A dripping answer ends when its client goes away or when the server stops.
FakeMicrosoft::~FakeMicrosoft() { closing_ = true; }

void FakeMicrosoft::drip(const std::string& method, const std::string& path) {
  server.on(method, path, [this](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lk(mutex_);
      ++dripping_;
    }
    dripping_cv_.notify_all();
    res.set_chunked_content_provider("application/json", [this](std::size_t offset, httplib::DataSink& sink) {
      static const std::string piece(2048, ' ');
      if (offset == 0 && !sink.write("{", 1)) return false;
      if (closing_ || !sink.write(piece.data(), piece.size())) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server's pace, not a test's wait
      return !closing_.load();
    });
  });
}

bool FakeMicrosoft::wait_dripping(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lk(mutex_);
  return dripping_cv_.wait_for(lk, limit, [&] { return dripping_ >= count; });
}

void FakeMicrosoft::reset() {
  {
    std::lock_guard lk(mutex_);
    token_answers_.clear();
    first_queued_ = false;
    token_answers_.push_back(
        {200, qv::Json{{"access_token", "ms-access-1"}, {"refresh_token", "ms-refresh-1"}}.dump()});
  }
  server.clear_log();
  server.on("POST", kDevicePath, [](const httplib::Request&, httplib::Response& res) {
    reply(res, {200, device_code_json().dump()});
  });
  server.on("POST", kTokenPath, [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lk(mutex_);
    Answer a = token_answers_.front();
    if (token_answers_.size() > 1) token_answers_.pop_front();
    reply(res, a);
  });
  server.on("POST", "/user/authenticate", [](const httplib::Request&, httplib::Response& res) {
    reply(res,
          {200, qv::Json{{"Token", "xbl-user-token"}, {"DisplayClaims", {{"xui", {{{"uhs", "hash-1"}}}}}}}.dump()});
  });
  server.on("POST", "/xsts/authorize", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lk(mutex_);
    reply(res,
          {200, qv::Json{{"Token", "xsts-token"}, {"DisplayClaims", {{"xui", {{{"uhs", "hash-1"}, {"xid", xuid_}}}}}}}
                    .dump()});
  });
  server.on("POST", "/authentication/login_with_xbox", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lk(mutex_);
    reply(res,
          {200, qv::Json{{"username", "ignored"}, {"access_token", mc_token_}, {"expires_in", expires_in_}}.dump()});
  });
  server.on("GET", "/minecraft/profile", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lk(mutex_);
    reply(res, {200, qv::Json{{"id", profile_id_}, {"name", profile_name_}, {"skins", qv::Json::array()}}.dump()});
  });
}

qv::Endpoints FakeMicrosoft::endpoints() const {
  qv::Endpoints e;
  e.ms_login = e.xbox_user = e.xbox_xsts = e.mc_services = server.url();
  e.backend = "https://backend.test";
  return e;
}

void FakeMicrosoft::queue_token(Answer a) {
  std::lock_guard lk(mutex_);
  if (token_answers_.size() == 1 && !first_queued_) token_answers_.clear();
  first_queued_ = true;
  token_answers_.push_back(std::move(a));
}

void FakeMicrosoft::set_profile(std::string id, std::string name) {
  std::lock_guard lk(mutex_);
  profile_id_ = std::move(id);
  profile_name_ = std::move(name);
}
void FakeMicrosoft::set_xuid(std::string xuid) {
  std::lock_guard lk(mutex_);
  xuid_ = std::move(xuid);
}
void FakeMicrosoft::set_mc_token(std::string token, qv::Json expires_in) {
  std::lock_guard lk(mutex_);
  mc_token_ = std::move(token);
  expires_in_ = std::move(expires_in);
}

void FakeMicrosoft::answer(const std::string& method, const std::string& path, Answer a) {
  server.on(method, path, [a](const httplib::Request&, httplib::Response& res) { reply(res, a); });
}

std::vector<RecordedRequest> FakeMicrosoft::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : server.requests())
    if (r.path == path) out.push_back(r);
  return out;
}

std::vector<std::pair<std::string, std::string>> FakeMicrosoft::form(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  while (i <= body.size() && !body.empty()) {
    auto amp = body.find('&', i);
    if (amp == std::string::npos) amp = body.size();
    auto pair = body.substr(i, amp - i);
    auto eq = pair.find('=');
    out.emplace_back(decode(pair.substr(0, eq)), eq == std::string::npos ? "" : decode(pair.substr(eq + 1)));
    i = amp + 1;
    if (amp == body.size()) break;
  }
  return out;
}

}  // namespace qvtest
