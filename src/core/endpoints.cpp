#include "core/endpoints.hpp"

#include <cstdlib>

namespace qv {

const std::vector<Endpoints::Entry>& Endpoints::entries() {
  static const std::vector<Entry> list{
      {"VERSION_MANIFEST", &Endpoints::version_manifest},
      {"LAUNCHER_META", &Endpoints::launcher_meta},
      {"LIBRARIES", &Endpoints::libraries},
      {"RESOURCES", &Endpoints::resources},
      {"FABRIC_META", &Endpoints::fabric_meta},
      {"FABRIC_MAVEN", &Endpoints::fabric_maven},
      {"MODRINTH", &Endpoints::modrinth},
      {"MS_LOGIN", &Endpoints::ms_login},
      {"XBOX_USER", &Endpoints::xbox_user},
      {"XBOX_XSTS", &Endpoints::xbox_xsts},
      {"MC_SERVICES", &Endpoints::mc_services},
      {"SESSION", &Endpoints::session},
      {"BACKEND", &Endpoints::backend},
      {"DOWNLOADS", &Endpoints::downloads},
      {"HEADS", &Endpoints::heads},
  };
  return list;
}

bool is_secure_or_loopback_url(std::string_view url) {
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
  // 127.0.0.0/8, written as four decimal parts.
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

Endpoints Endpoints::from_environment() {
  Endpoints e;
  for (const auto& entry : entries()) {
    std::string var = std::string("QUORVANE_URL_") + entry.name;
    const char* v = std::getenv(var.c_str());
    // Tokens and downloaded code never travel in clear text to anywhere but this machine.
    if (v && *v && is_secure_or_loopback_url(v)) e.*(entry.member) = v;
  }
  return e;
}

}  // namespace qv
