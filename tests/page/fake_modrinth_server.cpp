// The content tests' fake Modrinth as a process of its own, for the page test of the Mods
// screen. A catalogue of two Fabric mods, Sodium (which requires Lithium) and Lithium, for the
// Minecraft version of the profile that start-up creates. It prints
// "QUORVANE_URL_MODRINTH=<address>", then "READY", and serves until its standard input closes.
#include <iostream>
#include <string>

#include "content/fake_modrinth.hpp"
#include "core/profiles.hpp"

using qv::Json;

int main() {
  qvtest::FakeServer server;
  qvtest::FakeModrinth modrinth{server};
  const std::string mc = qv::kDefaultMcVersion;
  modrinth.add_project(
      "AANobbMI", "Sodium",
      {{"sodium-1", "0.6.5", "sodium-fabric-0.6.5+mc" + mc + ".jar", "sodium bytes",
        Json::array({Json{{"project_id", "gvQqBUqZ"}, {"dependency_type", "required"}}}), std::nullopt}});
  modrinth.add_project(
      "gvQqBUqZ", "Lithium",
      {{"lithium-1", "0.14.3", "lithium-fabric-0.14.3.jar", "lithium bytes", Json::array(), std::nullopt}});
  Json sodium = qvtest::FakeModrinth::hit("AANobbMI", "Sodium", 15300000);
  sodium["description"] = "The fastest rendering optimization mod for Minecraft.";
  sodium["author"] = "jellysquid3";
  sodium["icon_url"] = nullptr;
  Json lithium = qvtest::FakeModrinth::hit("gvQqBUqZ", "Lithium", 1234);
  lithium["description"] = "No-compromises game logic optimization mod.";
  lithium["author"] = "jellysquid3";
  lithium["icon_url"] = nullptr;
  Json fabric_api = qvtest::FakeModrinth::hit("P7dR8mSH", "Fabric API", 99000000);
  modrinth.serve_search(Json{{"hits", Json::array({fabric_api, sodium, lithium})}, {"total_hits", 3}, {"offset", 0}});
  modrinth.serve_updates(Json::object());

  std::cout << "QUORVANE_URL_MODRINTH=" << modrinth.base() << "\n";
  std::cout << "READY" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
