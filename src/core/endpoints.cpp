/*
 * Lists each Endpoints field with the NAME used in its QUORVANE_URL_<NAME> variable, as a
 * pointer-to-member, so a field can be read or overwritten from its name.
 */
#include "core/endpoints.hpp"

namespace qv {

// Built once on the first call and returned by reference thereafter. For an Endpoints value e and
// an entry x, e.*x.member reaches that field.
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

}  // namespace qv
