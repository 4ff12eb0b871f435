// The content tests' fake Modrinth as a process of its own, for the page tests of the Mods and
// Texture Packs screens. A catalogue of two Fabric mods, Sodium (which requires Lithium) and
// Lithium, for the Minecraft version of the profile that start-up creates, and of two resource
// packs: Faithful 32x for that version and Clean GUI only for 1.8.9. A pack search answers the
// packs whose categories hold every "categories:" facet of a single text. It prints
// "QUORVANE_URL_MODRINTH=<address>", then "READY", and serves until its standard input closes.
#include <algorithm>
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
  const Json mods_answer = {{"hits", Json::array({fabric_api, sodium, lithium})}, {"total_hits", 3}, {"offset", 0}};

  modrinth.add_pack_project(
      "FAITHFUL", "Faithful 32x",
      {{"faithful-1", "1.21-r2", {mc}, {{"Faithful 32x - " + mc + ".zip", "faithful", true, {}}}}});
  modrinth.add_pack_project("CLEANGUI", "Clean GUI",
                            {{"clean-1", "2.0", {"1.8.9"}, {{"CleanGUI.zip", "clean gui", true, {}}}}});
  Json faithful = qvtest::FakeModrinth::pack_hit("FAITHFUL", "Faithful 32x", 4200000);
  faithful["categories"] = Json::array({"32x", "simplistic", "vanilla-like"});
  faithful["display_categories"] = Json::array({"32x", "simplistic", "vanilla-like"});
  faithful["versions"] = Json::array({mc});
  faithful["icon_url"] = nullptr;
  faithful["gallery"] = Json::array();
  Json clean = qvtest::FakeModrinth::pack_hit("CLEANGUI", "Clean GUI", 987);
  clean["categories"] = Json::array({"16x", "gui", "simplistic"});
  clean["display_categories"] = Json::array();
  clean["versions"] = Json::array({"1.8.9"});
  clean["icon_url"] = nullptr;
  clean["gallery"] = Json::array();
  const Json all_packs = Json::array({faithful, clean});

  server.on("GET", "/v2/search", [mods_answer, all_packs](const httplib::Request& req, httplib::Response& res) {
    const Json facets = Json::parse(req.get_param_value("facets"));
    if (facets.dump().find("project_type:resourcepack") == std::string::npos) {
      res.set_content(mods_answer.dump(), "application/json");
      return;
    }
    Json hits = Json::array();
    for (const auto& hit : all_packs) {
      bool fits = true;
      for (const auto& group : facets) {
        const std::string text = group[0];
        if (group.size() != 1 || !text.starts_with("categories:")) continue;
        const Json& cats = hit["categories"];
        fits = fits && std::find(cats.begin(), cats.end(), Json(text.substr(11))) != cats.end();
      }
      if (fits) hits.push_back(hit);
    }
    res.set_content(Json{{"hits", hits}, {"total_hits", hits.size()}, {"offset", 0}}.dump(), "application/json");
  });
  modrinth.serve_updates(Json::object());

  std::cout << "QUORVANE_URL_MODRINTH=" << modrinth.base() << "\n";
  std::cout << "READY" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
