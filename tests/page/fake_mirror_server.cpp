// The install tests' fake game-file mirror and fake services as a process of its own, for the
// page tests that install a profile through the real launcher. It prints one line
// "QUORVANE_URL_<NAME>=<address>" for every address it serves, then "READY", and serves until
// its standard input closes.
#include <iostream>
#include <string>

#include "core/endpoints.hpp"
#include "core/profiles.hpp"
#include "install/fake_mirror.hpp"
#include "install/fake_services.hpp"

int main() {
  qvtest::FakeMirror::Options versions;
  versions.mc = qv::kDefaultMcVersion;  // the versions of the profile that start-up creates
  versions.loader = qv::kDefaultLoaderVersion;
  qvtest::FakeMirror mirror(versions);
  qvtest::FakeServer services_server;
  qvtest::FakeServices services{services_server};
  services.serve_all(qv::kDefaultFabricApiVersion);

  qv::Endpoints served = mirror.endpoints();
  services.point(served);
  const qv::Endpoints defaults;
  for (const auto& entry : qv::Endpoints::entries()) {
    if (served.*entry.member != defaults.*entry.member)
      std::cout << "QUORVANE_URL_" << entry.name << "=" << served.*entry.member << "\n";
  }
  std::cout << "READY" << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
