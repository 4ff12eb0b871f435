#include "core/checks.hpp"

#include <cerrno>
#include <system_error>

#include "core/text.hpp"

namespace qv {

Status check_safe_name(std::string_view label, std::string_view value) {
  auto bad = [&] { return fail_msg("Invalid " + std::string(label) + ": \"" + std::string(value) + "\""); };
  if (value.empty() || value.size() > 64) return bad();
  if (value.find("..") != std::string_view::npos) return bad();
  for (char c : value) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.' || c == '_';
    if (!ok) return bad();
  }
  return {};
}

Result<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view relative) {
  auto refuse = [&] { return fail_msg("Refusing unsafe path \"" + std::string(relative) + "\""); };
  if (relative.starts_with("/") || relative.starts_with("\\")) return refuse();  // root or \\server
  if (relative.size() >= 2 && relative[1] == ':' &&
      ((relative[0] >= 'A' && relative[0] <= 'Z') || (relative[0] >= 'a' && relative[0] <= 'z')))
    return refuse();  // drive prefix
  std::filesystem::path out = base;
  std::size_t start = 0;
  bool first = true;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view comp = relative.substr(start, end - start);
    start = end + 1;
    if (comp.empty()) {
      if (end == relative.size()) break;
      continue;
    }
    if (comp == ".") {
      if (first) return refuse();
      first = false;
      continue;
    }
    if (comp == ".." || comp.find('\0') != std::string_view::npos) return refuse();
    first = false;
    out /= std::string(comp);
    if (end == relative.size()) break;
  }
  return out;
}

bool is_plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0:", 4)) == std::string_view::npos;
}

std::optional<ServerAddress> parse_server_address(std::string_view text) {
  std::string trimmed = trim_unicode(text);
  std::string_view t = trimmed;
  std::string_view host = t;
  std::uint16_t port = kDefaultMinecraftPort;
  if (auto colon = t.rfind(':'); colon != std::string_view::npos) {
    host = t.substr(0, colon);
    std::string_view p = t.substr(colon + 1);
    if (p.starts_with('+')) p.remove_prefix(1);
    if (p.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    port = static_cast<std::uint16_t>(value);
  }
  if (host.empty() || host.size() > 253) return std::nullopt;
  if (host.front() == '-' || host.front() == '.') return std::nullopt;
  std::string lower;
  lower.reserve(host.size());
  for (char c : host) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return std::nullopt;
    lower.push_back(ascii_lower(c));
  }
  return ServerAddress{std::move(lower), port};
}

std::string format_server_address(const ServerAddress& a) {
  if (a.port == kDefaultMinecraftPort) return a.host;
  return a.host + ":" + std::to_string(a.port);
}

Status create_dir_all(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(io_error_from_errno(ec.value()));
  if (!std::filesystem::is_directory(path, ec)) return fail(io_error_from_errno(EEXIST));
  return {};
}

}  // namespace qv
