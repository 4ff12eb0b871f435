#include "support/test_app.hpp"

#include <cstdlib>
#include <future>
#include <stdexcept>

#include "app/startup.hpp"
#include "core/config.hpp"

namespace qvtest {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void RecordingShell::record(std::string action, qv::Json data) {
  std::lock_guard lk(mutex_);
  actions_.push_back({std::move(action), std::move(data)});
  cv_.notify_all();
}

void RecordingShell::emit(const std::string& event, const qv::Json& payload) {
  std::lock_guard lk(mutex_);
  events_.emplace_back(event, payload);
  cv_.notify_all();
}

void RecordingShell::post_main(std::function<void()> fn) { fn(); }

qv::Status RecordingShell::show_main_window() {
  record("show", nullptr);
  return {};
}
qv::Status RecordingShell::hide_main_window() {
  record("hide", nullptr);
  return {};
}
void RecordingShell::exit(int code) {
  {
    std::lock_guard lk(mutex_);
    exit_code_ = code;
  }
  record("exit", code);
}
qv::Status RecordingShell::open_url(const std::string& url) {
  record("open_url", url);
  return next_open_result;
}
qv::Status RecordingShell::open_path(const std::string& path) {
  record("open_path", path);
  return next_open_result;
}
qv::Status RecordingShell::open_child_view(qv::ChildViewOptions options) {
  const qv::Bounds& b = options.bounds;
  record("open_child_view", qv::Json{{"label", options.label},
                                     {"url", options.url},
                                     {"bounds", qv::Json::array({b.x, b.y, b.width, b.height})},
                                     {"ownWindow", options.own_window},
                                     {"title", options.title},
                                     {"minSize", qv::Json::array({options.min_width, options.min_height})}});
  std::lock_guard lk(mutex_);
  views[options.label] = std::move(options);
  return {};
}
bool RecordingShell::set_child_view_bounds(const std::string& label, const qv::Bounds& b) {
  {
    std::lock_guard lk(mutex_);
    if (!views.contains(label)) return false;
  }
  record("child_view_bounds",
         qv::Json{{"label", label}, {"x", b.x}, {"y", b.y}, {"width", b.width}, {"height", b.height}});
  return true;
}
void RecordingShell::close_child_view(const std::string& label) {
  std::function<void()> closed;
  {
    std::lock_guard lk(mutex_);
    auto it = views.find(label);
    if (it == views.end()) return;
    closed = std::move(it->second.on_closed);
    views.erase(it);
  }
  record("close_child_view", label);
  if (closed) closed();
}

std::vector<std::pair<std::string, qv::Json>> RecordingShell::events() const {
  std::lock_guard lk(mutex_);
  return events_;
}
std::vector<qv::Json> RecordingShell::events_named(const std::string& name) const {
  std::lock_guard lk(mutex_);
  std::vector<qv::Json> out;
  for (const auto& [n, p] : events_)
    if (n == name) out.push_back(p);
  return out;
}
std::vector<ShellAction> RecordingShell::actions() const {
  std::lock_guard lk(mutex_);
  return actions_;
}
bool RecordingShell::wait_for_event(const std::string& name, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lk(mutex_);
  return cv_.wait_for(lk, limit, [&] {
    std::size_t n = 0;
    for (const auto& e : events_) n += e.first == name;
    return n >= count;
  });
}
std::optional<qv::ChildViewOptions> RecordingShell::child_view(const std::string& label) const {
  std::lock_guard lk(mutex_);
  auto it = views.find(label);
  if (it == views.end()) return std::nullopt;
  return it->second;
}

std::optional<int> RecordingShell::exit_code() const {
  std::lock_guard lk(mutex_);
  return exit_code_;
}

TestApp::TestApp(std::vector<std::string> args, qv::Endpoints endpoints) {
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  app = std::make_unique<qv::App>(shell, std::move(endpoints), std::move(args));
}

TestApp::~TestApp() {
  if (app) {
    app->tasks.wait_idle();
    if (auto p = presence()) p->close();
  }
}

std::filesystem::path TestApp::data_dir() const { return home.path() / qv::kIdentifier; }

qv::Status TestApp::setup() {
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  qv::register_early_states(*app);
  return qv::setup_hook(*app);
}

std::expected<qv::Json, std::string> TestApp::call(const std::string& cmd, qv::Json args) {
  auto promise = std::make_shared<std::promise<std::expected<qv::Json, std::string>>>();
  auto future = promise->get_future();
  qv::Call c;
  c.cmd = cmd;
  c.args = std::move(args);
  c.reply = [promise](std::expected<qv::Json, std::string> a) { promise->set_value(std::move(a)); };
  if (!qv::invoke_handler(*app, std::move(c))) return std::unexpected(qv::command_not_found_text(cmd));
  if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
    return std::unexpected(std::string("test: no answer within 120 s"));
  return future.get();
}

}  // namespace qvtest
