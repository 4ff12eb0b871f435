#include "headless/headless_shell.hpp"

#include <vector>

#include <cstdlib>

namespace qv {

namespace {
Json bounds_json(const Bounds& b) { return Json{{"x", b.x}, {"y", b.y}, {"width", b.width}, {"height", b.height}}; }
}  // namespace

void HeadlessShell::write_line(const Json& line) {
  std::string text = to_compact(line);
  std::lock_guard lk(mutex_);
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void HeadlessShell::emit(const std::string& event, const Json& payload) {
  write_line(Json{{"event", event}, {"payload", payload}});
}

void HeadlessShell::post_main(std::function<void()> fn) {
  // There is no event loop; work meant for the main thread runs one piece at a time.
  std::lock_guard lk(main_);
  fn();
}

Status HeadlessShell::show_main_window() {
  write_line(Json{{"shell", "show"}});
  return {};
}

Status HeadlessShell::hide_main_window() {
  write_line(Json{{"shell", "hide"}});
  return {};
}

void HeadlessShell::exit(int code) {
  write_line(Json{{"shell", "exit"}, {"code", code}});
  std::lock_guard lk(mutex_);
  std::fflush(out_);
  std::_Exit(code);
}

Status HeadlessShell::open_url(const std::string& url) {
  write_line(Json{{"shell", "open_url"}, {"url", url}});
  return {};
}

Status HeadlessShell::open_path(const std::string& path) {
  write_line(Json{{"shell", "open_path"}, {"path", path}});
  return {};
}

Status HeadlessShell::open_child_view(ChildViewOptions options) {
  write_line(Json{{"shell", "open_child_view"},
                  {"label", options.label},
                  {"url", options.url},
                  {"bounds", bounds_json(options.bounds)},
                  {"ownWindow", options.own_window},
                  {"title", options.title}});
  std::lock_guard lk(main_);
  views_[options.label] = std::move(options);
  return {};
}

bool HeadlessShell::set_child_view_bounds(const std::string& label, const Bounds& bounds) {
  {
    std::lock_guard lk(main_);
    if (!views_.contains(label)) return false;
  }
  write_line(Json{{"shell", "child_view_bounds"}, {"label", label}, {"bounds", bounds_json(bounds)}});
  return true;
}

void HeadlessShell::close_child_view(const std::string& label) {
  std::function<void()> on_closed;
  {
    std::lock_guard lk(main_);
    auto it = views_.find(label);
    if (it == views_.end()) return;
    on_closed = std::move(it->second.on_closed);
    views_.erase(it);
  }
  write_line(Json{{"shell", "close_child_view"}, {"label", label}});
  if (on_closed) on_closed();
}

void HeadlessShell::close_all_child_views() {
  std::vector<std::string> labels;
  {
    std::lock_guard lk(main_);
    for (const auto& [label, options] : views_) labels.push_back(label);
  }
  for (const auto& label : labels) close_child_view(label);
}

}  // namespace qv
