#include "content/profile_files.hpp"

#include "core/checks.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace qv {

Status guard_profile_change(AppState& state, const std::string& id, std::string_view running_text) {
  if (is_game_running(state, id)) return fail_msg(running_text);
  if (is_busy(state, id)) return fail_msg("Wait until the profile has finished installing.");
  return {};
}

bool is_bare_file_name(std::string_view name) {
  return name.find_first_of("/\\:") == std::string_view::npos && !name.starts_with('.') && is_plain_component(name);
}

AppError in_use_error(std::string_view pattern, int err) { return error_msg(fill_in(pattern, {os_error_text(err)})); }

bool is_regular_file_at(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

Result<std::vector<std::filesystem::directory_entry>> list_content_folder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::directory_entry> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return out;
  for (std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) out.push_back(*it);
  if (ec) return fail(io_error_from_errno(ec.value()));
  return out;
}

bool larger_than_any_store(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return !ec && size > kMaxJsonBytes;
}

Status open_profile_folder(Shell& shell, AppState& state, const std::string& id, std::string_view sub) {
  auto profile = profile_dir_and_version(state, id);
  if (!profile) return fail(profile.error());
  const std::filesystem::path folder = profile->first / sub;
  if (auto r = create_dir_all(folder); !r) return fail(r.error());
  if (auto r = shell.open_path(path_text(folder)); !r) return fail(r.error());
  return {};
}

}  // namespace qv
