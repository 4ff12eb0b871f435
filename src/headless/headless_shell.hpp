#pragma once
// A shell without a window: every event and shell action becomes one JSON line on an output
// stream. Used by the command driver quorvane-headless.
#include <cstdio>
#include <map>
#include <mutex>

#include "core/shell.hpp"

namespace qv {

class HeadlessShell : public Shell {
 public:
  explicit HeadlessShell(std::FILE* out) : out_(out) {}

  void write_line(const Json& line);

  void emit(const std::string& event, const Json& payload) override;
  void post_main(std::function<void()> fn) override;
  bool has_main_window() override { return true; }
  Status show_main_window() override;
  Status hide_main_window() override;
  void exit(int code) override;
  Status open_url(const std::string& url) override;
  Status open_path(const std::string& path) override;
  Status open_child_view(ChildViewOptions options) override;
  bool set_child_view_bounds(const std::string& label, const Bounds& bounds) override;
  void close_child_view(const std::string& label) override;
  // Closes every open child view (their on_closed run), as when their windows are closed.
  void close_all_child_views();

 private:
  std::FILE* out_;
  std::mutex mutex_;
  std::mutex main_;
  std::map<std::string, ChildViewOptions> views_;
};

}  // namespace qv
