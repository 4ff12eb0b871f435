#include "backend_fixture.hpp"

#include <algorithm>
#include <fstream>

namespace qvtest {

namespace {
qv::Endpoints endpoints_for(const FakeServer& backend, const FakeServer& mojang, const FakeServer& downloads) {
  qv::Endpoints e;
  e.backend = backend.url();
  e.session = mojang.url();
  e.downloads = downloads.url();
  return e;
}
std::string name_of(const std::string& uuid) { return uuid == kAliceUuid ? "Alice" : "Bob"; }
}  // namespace

void OnlineTest::default_routes() {
  backend.on("POST", "/v1/auth/challenge", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(qv::Json{{"serverId", "challenge-" + std::to_string(++challenges)}}.dump(), "application/json");
  });
  mojang.on("POST", "/session/minecraft/join",
            [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  backend.on("POST", "/v1/auth/verify", [this](const httplib::Request& req, httplib::Response& res) {
    std::string token = "session-" + std::to_string(++sessions);
    {
      std::lock_guard lk(mutex);
      valid[token] = qv::Json::parse(req.body).value("username", "");
    }
    res.set_content(qv::Json{{"token", token}}.dump(), "application/json");
  });
  backend.on("GET", "/v1/me", [this](const httplib::Request& req, httplib::Response& res) {
    std::string auth = req.get_header_value("Authorization");
    std::lock_guard lk(mutex);
    auto it = auth.starts_with("Bearer ") ? valid.find(auth.substr(7)) : valid.end();
    if (it == valid.end()) {
      res.status = 401;
      return;
    }
    res.set_content(R"({"player":")" + it->second + R"(","coins":120,"cosmetics":{"owned":[],"equipped":{}}})",
                    "application/json");
  });
}

void OnlineTest::start(const std::optional<std::string>& active) {
  auto endpoints = endpoints_for(backend, mojang, downloads);
  if (backend_url_override) endpoints.backend = *backend_url_override;
  t = std::make_unique<TestApp>(std::vector<std::string>{"quorvane"}, std::move(endpoints));
  t->shell.main_window = false;
  std::filesystem::create_directories(t->data_dir());
  qv::Json accounts = {
      {"accounts", qv::Json::array({{{"uuid", kAliceUuid}, {"name", "Alice"}}, {{"uuid", kBobUuid}, {"name", "Bob"}}})},
      {"active", active ? qv::Json(*active) : qv::Json(nullptr)}};
  std::ofstream(t->data_dir() / "accounts.json") << accounts.dump(2);
  ASSERT_TRUE(t->setup());
  auto s = slot();
  s->access_token = [this](qv::Runtime&, const qv::Account& account,
                           std::stop_token) -> qv::Result<qv::SignedInAccount> {
    std::lock_guard lk(mutex);
    ++token_fetches;
    if (token_failure) return std::unexpected(*token_failure);
    return qv::SignedInAccount{"mc-token-" + name_of(account.uuid), {account.uuid, name_of(account.uuid), {}}};
  };
  s->now = [this] {
    std::lock_guard lk(mutex);
    return clock_base + clock_offset;
  };
}

std::expected<qv::Json, std::string> OnlineTest::call(const std::string& cmd, qv::Json args) {
  return t->call(cmd, std::move(args));
}

void OnlineTest::make_active(const std::optional<std::string>& uuid) { t->state()->accounts.lock()->active = uuid; }

std::shared_ptr<qv::BackendSessionSlot> OnlineTest::slot() const {
  return t->app->states.get<qv::BackendSessionSlot>();
}

std::vector<Seen> OnlineTest::seen() const {
  std::vector<Seen> all;
  for (const auto& [name, server] : {std::pair{"backend", &backend}, {"mojang", &mojang}, {"downloads", &downloads}})
    for (auto& r : server->requests()) all.push_back({name, std::move(r)});
  std::ranges::stable_sort(all, {}, [](const Seen& s) { return s.request.at; });
  return all;
}

std::vector<std::string> OnlineTest::lines() const {
  std::vector<std::string> out;
  for (const auto& s : seen()) out.push_back(s.line());
  return out;
}

void OnlineTest::clear_logs() {
  backend.clear_log();
  mojang.clear_log();
  downloads.clear_log();
}

std::vector<std::string> OnlineTest::secrets() const {
  std::vector<std::string> out = {"mc-token-Alice", "mc-token-Bob"};
  for (int i = 1; i <= sessions; ++i) out.push_back("session-" + std::to_string(i));
  return out;
}

}  // namespace qvtest
