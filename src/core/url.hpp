#pragma once
// The one rule for where the launcher may send anything: https, or clear text only to this
// machine. It is a pure test of the address text, so it lives at the bottom layer: the list of
// services checks its overrides with it, and the transport (net) checks every request and every
// redirect with it, without the transport knowing the list of services.
#include <cstddef>
#include <string_view>

namespace qv {

// True for https:// addresses and for http:// addresses whose host is a loopback address
// (localhost, [::1], 127.0.0.0/8 written as four decimal parts).
inline bool is_secure_or_loopback_url(std::string_view url) {
  if (url.starts_with("https://")) return url.size() > 8;
  if (!url.starts_with("http://")) return false;
  std::string_view rest = url.substr(7);
  std::string_view host;
  if (rest.starts_with("[")) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(0, close + 1);
    rest = rest.substr(close + 1);
  } else {
    auto end = rest.find_first_of(":/?#");
    host = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (!(rest.empty() || rest.front() == ':' || rest.front() == '/' || rest.front() == '?' || rest.front() == '#'))
    return false;
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    auto dot = host.find('.', i);
    if (dot == std::string_view::npos) dot = host.size();
    auto part = host.substr(i, dot - i);
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    ++parts;
    i = dot + 1;
    if (dot == host.size()) break;
  }
  return parts == 4;
}

}  // namespace qv
