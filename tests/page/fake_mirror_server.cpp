// The install tests' fake game-file mirror and fake services as a process of its own, for the
// page tests that install a profile through the real launcher. It prints one line
// "QUORVANE_URL_<NAME>=<address>" for every address it serves, then "READY", and serves until
// its standard input closes.
//
// --hold-client holds the install in its last stage: the Quorvane client jar is sent only after
// a line "RELEASE" on standard input (at most 45 s, within the download's read time-out);
// "HELD" is printed when that request arrives.
#include <chrono>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "core/endpoints.hpp"
#include "core/profiles.hpp"
#include "install/fake_mirror.hpp"
#include "install/fake_services.hpp"

int main(int argc, char** argv) {
  const bool hold = argc > 1 && std::string(argv[1]) == "--hold-client";
  qvtest::FakeMirror::Options versions;
  versions.mc = qv::kDefaultMcVersion;  // the versions of the profile that start-up creates
  versions.loader = qv::kDefaultLoaderVersion;
  qvtest::FakeMirror mirror(versions);
  qvtest::FakeServer services_server;
  qvtest::FakeServices services{services_server};
  services.serve_all(qv::kDefaultFabricApiVersion);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex out;
  if (hold) {
    const std::string path = "/dl/download/quorvane-1.5.jar";
    httplib::Client client(services_server.url());
    auto original = client.Get(path);
    if (!original) return 1;
    std::string body = original->body;
    services_server.on("GET", path, [body, released, &out](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard lock(out);
        std::cout << "HELD" << std::endl;
      }
      released.wait_for(std::chrono::seconds(45));
      res.set_content(body, "application/octet-stream");
    });
  }

  qv::Endpoints served = mirror.endpoints();
  services.point(served);
  const qv::Endpoints defaults;
  for (const auto& entry : qv::Endpoints::entries()) {
    if (served.*entry.member != defaults.*entry.member)
      std::cout << "QUORVANE_URL_" << entry.name << "=" << served.*entry.member << "\n";
  }
  {
    std::lock_guard lock(out);
    std::cout << "READY" << std::endl;
  }

  std::string line;
  bool open = true;
  while (std::getline(std::cin, line)) {
    if (line == "RELEASE" && open) {
      release.set_value();
      open = false;
    }
  }
  if (open) release.set_value();
  return 0;
}
