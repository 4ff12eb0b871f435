#include "core/endpoints.hpp"

#include <cstdlib>

#include "core/url.hpp"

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
