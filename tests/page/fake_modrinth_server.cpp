// The content tests' fake Modrinth as a process of its own, for the page tests of the Mods and
// Texture Packs screens. A catalogue of two Fabric mods, Sodium (which requires Lithium) and
// Lithium, for the Minecraft version of the profile that start-up creates, and of two resource
// packs: Faithful 32x for that version and Clean GUI only for 1.8.9. A pack search answers the
// packs whose categories hold every "categories:" facet of a single text.
//
// A mod search answers by what it asks for: for Minecraft 1.20.1 only "Old Mod"; for the text
// "pages" a catalogue of 23 hits (Fabric API first, then Sodium, Lithium and "Mod 01" to
// "Mod 20") cut at the request's offset and limit; else Fabric API, Sodium and Lithium. Each mod
// search is printed as "SEARCH version=<v> query=<q> offset=<n>".
//
// It prints "QUORVANE_URL_MODRINTH=<address>", then "READY", and serves until its standard input
// closes. The line "publish" on its standard input publishes Sodium 0.6.6, which requires
// Lithium 0.14.4, and Lithium 0.14.4 itself (both offered as updates from then on); it answers
// "PUBLISHED".
#include <algorithm>
#include <iostream>
#include <mutex>
#include <string>

#include "content/fake_modrinth.hpp"
#include "core/crypto.hpp"
#include "core/profiles.hpp"

using qv::Json;

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line << std::endl;
}

std::string sha1_hex(const std::string& s) {
  qv::Digest d(qv::Digest::Kind::Sha1);
  d.update(s);
  return d.hex();
}

// The Minecraft version that a search's facets ask for.
std::string facet_version(const Json& facets) {
  for (const auto& group : facets)
    for (const auto& f : group)
      if (f.is_string() && f.get<std::string>().starts_with("versions:")) return f.get<std::string>().substr(9);
  return "";
}

}  // namespace

int main() {
  qvtest::FakeServer server;
  qvtest::FakeModrinth modrinth{server};
  const std::string mc = qv::kDefaultMcVersion;
  const qvtest::FakeModVersion sodium_1{
      "sodium-1",
      "0.6.5",
      "sodium-fabric-0.6.5+mc" + mc + ".jar",
      "sodium bytes",
      Json::array({Json{{"project_id", "gvQqBUqZ"}, {"dependency_type", "required"}}}),
      std::nullopt};
  const qvtest::FakeModVersion lithium_1{"lithium-1",     "0.14.3",      "lithium-fabric-0.14.3.jar",
                                         "lithium bytes", Json::array(), std::nullopt};
  modrinth.add_project("AANobbMI", "Sodium", {sodium_1});
  modrinth.add_project("gvQqBUqZ", "Lithium", {lithium_1});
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
  Json many = Json::array({fabric_api, sodium, lithium});
  for (int i = 1; i <= 20; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    many.push_back(qvtest::FakeModrinth::hit("MANYMOD" + n, "Mod " + n, 1000 - i));
  }
  Json old_mod = qvtest::FakeModrinth::hit("OLDMOD01", "Old Mod", 500);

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

  server.on(
      "GET", "/v2/search",
      [mods_answer, many, old_mod, all_packs](const httplib::Request& req, httplib::Response& res) {
        const Json facets = Json::parse(req.get_param_value("facets"));
        if (facets.dump().find("project_type:resourcepack") == std::string::npos) {
          const std::string version = facet_version(facets);
          const std::string query = req.get_param_value("query");
          const std::size_t offset = std::stoul(req.get_param_value("offset"));
          say("SEARCH version=" + version + " query=" + query + " offset=" + std::to_string(offset));
          Json answer = mods_answer;
          if (version == "1.20.1") {
            answer = {{"hits", Json::array({old_mod})}, {"total_hits", 1}, {"offset", offset}};
          } else if (query == "pages") {
            const std::size_t limit = std::stoul(req.get_param_value("limit"));
            Json hits = Json::array();
            for (std::size_t i = offset; i < many.size() && i < offset + limit; ++i) hits.push_back(many[i]);
            answer = {{"hits", hits}, {"total_hits", many.size()}, {"offset", offset}};
          }
          res.set_content(answer.dump(), "application/json");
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

  say("QUORVANE_URL_MODRINTH=" + modrinth.base());
  say("READY");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line != "publish") continue;
    // The newest version first, as the catalogue lists them; the update answer maps the hash
    // of each installed file to the newer version.
    const qvtest::FakeModVersion lithium_2{"lithium-2",       "0.14.4",      "lithium-fabric-0.14.4.jar",
                                           "lithium bytes 2", Json::array(), std::nullopt};
    const qvtest::FakeModVersion sodium_2{
        "sodium-2",
        "0.6.6",
        "sodium-fabric-0.6.6+mc" + mc + ".jar",
        "sodium bytes 2",
        Json::array({Json{{"project_id", "gvQqBUqZ"}, {"version_id", "lithium-2"}, {"dependency_type", "required"}}}),
        std::nullopt};
    modrinth.add_project("AANobbMI", "Sodium", {sodium_2, sodium_1});
    modrinth.add_project("gvQqBUqZ", "Lithium", {lithium_2, lithium_1});
    modrinth.serve_updates(Json{{sha1_hex(sodium_1.content), modrinth.version_json("AANobbMI", sodium_2)},
                                {sha1_hex(lithium_1.content), modrinth.version_json("gvQqBUqZ", lithium_2)}});
    say("PUBLISHED");
  }
  return 0;
}
