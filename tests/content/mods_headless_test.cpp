// The mods and resource-pack commands through the real quorvane-headless program against the fake catalogue.
#include <gtest/gtest.h>

#include <fstream>

#include "fake_modrinth.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace fs = std::filesystem;
using qv::Json;
using namespace qvtest;

namespace {

std::map<Json, Json> run_headless(const fs::path& home, const std::string& modrinth,
                                  const std::vector<Json>& requests) {
  fs::path in = home / "in.jsonl";
  fs::path out = home / "out.jsonl";
  {
    std::ofstream f(in);
    for (const auto& r : requests) f << r.dump() << "\n";
  }
  std::string cmd = "env XDG_DATA_HOME='" + (home / "data").string() + "' QUORVANE_URL_MODRINTH='" + modrinth + "' '" +
                    QV_HEADLESS_PATH "' < '" + in.string() + "' > '" + out.string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::map<Json, Json> answers;
  std::ifstream f(out);
  std::string line;
  while (std::getline(f, line)) {
    Json j = Json::parse(line);
    if (j.contains("id")) answers[j["id"]] = j;
  }
  return answers;
}

TEST(ModsHeadless, EveryModsCommandAnswers) {
  TempDir home;
  FakeServer server;
  FakeModrinth modrinth{server};
  modrinth.add_project("AAAA", "Alpha", {{"a1", "1.0", "alpha.jar", "alpha", Json::array(), std::nullopt}});
  modrinth.serve_search(
      Json{{"hits", Json::array({FakeModrinth::hit("AAAA", "Alpha")})}, {"total_hits", 1}, {"offset", 0}});
  modrinth.serve_updates(Json::object());

  auto boot = run_headless(home.path(), modrinth.base(), {{{"id", 1}, {"cmd", "bootstrap"}}});
  ASSERT_TRUE(boot.contains(1));
  ASSERT_TRUE(boot[1]["ok"]["selected"].is_string()) << boot[1].dump();
  const std::string id = boot[1]["ok"]["selected"];

  auto install =
      run_headless(home.path(), modrinth.base(),
                   {{{"id", 1}, {"cmd", "mods_search"}, {"args", {{"id", id}, {"query", ""}, {"offset", 0}}}},
                    {{"id", 2}, {"cmd", "mods_install"}, {"args", {{"id", id}, {"projectId", "AAAA"}}}}});
  EXPECT_EQ(install[1]["ok"]["hits"][0]["projectId"], "AAAA") << install[1].dump();
  EXPECT_EQ(install[2]["ok"], Json::array({"Alpha"})) << install[2].dump();

  auto rest = run_headless(
      home.path(), modrinth.base(),
      {{{"id", 1}, {"cmd", "mods_set_enabled"}, {"args", {{"id", id}, {"file", "alpha.jar"}, {"enabled", false}}}},
       {{"id", 2}, {"cmd", "mods_list"}, {"args", {{"id", id}}}},
       {{"id", 3}, {"cmd", "mods_updates"}, {"args", {{"id", id}}}}});
  // Asynchronous commands run beside the synchronous ones: the removal comes in a later run.
  auto more = run_headless(home.path(), modrinth.base(),
                           {{{"id", 4}, {"cmd", "mods_remove"}, {"args", {{"id", id}, {"file", "alpha.jar"}}}},
                            {{"id", 5}, {"cmd", "mods_open_folder"}, {"args", {{"id", id}}}},
                            {{"id", 6}, {"cmd", "mods_remove"}, {"args", {{"id", id}, {"file", "../x.jar"}}}}});
  EXPECT_EQ(rest[1]["ok"], nullptr) << rest[1].dump();
  EXPECT_EQ(rest[2]["ok"][0]["enabled"], false) << rest[2].dump();
  EXPECT_EQ(rest[3]["ok"], Json::array()) << rest[3].dump();
  EXPECT_EQ(more[4]["ok"], nullptr) << more[4].dump();
  EXPECT_EQ(more[5]["ok"], nullptr) << more[5].dump();
  EXPECT_TRUE(fs::is_directory(home.path() / "data" / "net.quorvane.launcher" / "instances" / id / "mods"));
  EXPECT_EQ(more[6]["err"], "Invalid mod file name \"../x.jar\".") << more[6].dump();
  EXPECT_EQ(modrinth.requests_to("/v2/version_files/update").size(), 1u);
}

TEST(PacksHeadless, EveryPackCommandAnswers) {
  TempDir home;
  FakeServer server;
  FakeModrinth modrinth{server};
  modrinth.add_pack_project("PPPP", "Pixel", {{"p1", "1.0", {"1.0"}, {{"Pixel.zip", "pixel", true, std::nullopt}}}});
  modrinth.serve_search(
      Json{{"hits", Json::array({FakeModrinth::pack_hit("PPPP", "Pixel")})}, {"total_hits", 1}, {"offset", 0}});
  modrinth.serve_updates(Json::object());
  auto boot = run_headless(home.path(), modrinth.base(), {{{"id", 1}, {"cmd", "bootstrap"}}});
  const std::string id = boot[1]["ok"]["selected"];
  const fs::path instance = home.path() / "data" / "net.quorvane.launcher" / "instances" / id;

  auto first =
      run_headless(home.path(), modrinth.base(),
                   {{{"id", 1},
                     {"cmd", "packs_search"},
                     {"args", {{"id", id}, {"filters", {{"categories", {"gui"}}}}, {"offset", 0}}}},
                    {{"id", 2}, {"cmd", "packs_install"}, {"args", {{"id", id}, {"projectId", "PPPP"}}}},
                    {{"id", 3}, {"cmd", "packs_search"}, {"args", {{"id", id}, {"filters", "x"}, {"offset", 0}}}}});
  EXPECT_EQ(first[1]["ok"]["hits"][0]["projectId"], "PPPP") << first[1].dump();
  EXPECT_EQ(first[2]["ok"],
            (Json{{"title", "Pixel"}, {"file", "Pixel.zip"}, {"otherVersion", true}, {"upToDate", false}}))
      << first[2].dump();
  EXPECT_EQ(first[3]["err"],
            "invalid args `filters` for command `packs_search`: invalid type: string \"x\", expected "
            "struct Filters")
      << first[3].dump();

  put(instance / "options.txt", "fov:0.0\r\n");
  auto second = run_headless(
      home.path(), modrinth.base(),
      {{{"id", 1}, {"cmd", "packs_set_active"}, {"args", {{"id", id}, {"file", "Pixel.zip"}, {"active", true}}}},
       {{"id", 2}, {"cmd", "packs_list"}, {"args", {{"id", id}}}},
       {{"id", 3}, {"cmd", "packs_updates"}, {"args", {{"id", id}}}},
       {{"id", 4}, {"cmd", "packs_open_folder"}, {"args", {{"id", id}}}}});
  EXPECT_EQ(second[1]["ok"], nullptr) << second[1].dump();
  EXPECT_EQ(
      qv::to_compact(second[2]["ok"]),
      R"([{"file":"Pixel.zip","active":true,"priority":1,"folder":false,"title":"Pixel","projectId":"PPPP","versionNumber":"1.0","iconUrl":null}])");
  EXPECT_EQ(second[3]["ok"], Json::array()) << second[3].dump();
  EXPECT_EQ(second[4]["ok"], nullptr) << second[4].dump();
  EXPECT_EQ(
      slurp(instance / "options.txt"),
      "fov:0.0\r\nresourcePacks:[\"vanilla\",\"file/Pixel.zip\"]\nincompatibleResourcePacks:[\"file/Pixel.zip\"]\n");

  auto third = run_headless(home.path(), modrinth.base(),
                            {{{"id", 1}, {"cmd", "packs_remove"}, {"args", {{"id", id}, {"file", "Pixel.zip"}}}},
                             {{"id", 2}, {"cmd", "packs_remove"}, {"args", {{"id", id}, {"file", ".."}}}}});
  EXPECT_EQ(third[1]["ok"], nullptr) << third[1].dump();
  EXPECT_EQ(third[2]["err"], "Invalid texture pack name \"..\".") << third[2].dump();
  EXPECT_FALSE(fs::exists(instance / "resourcepacks" / "Pixel.zip"));
  EXPECT_EQ(slurp(instance / "options.txt"), "fov:0.0\r\nresourcePacks:[\"vanilla\"]\nincompatibleResourcePacks:[]\n");
  EXPECT_EQ(slurp(instance / "quorvane-resourcepacks.json"), "{\n  \"files\": {}\n}");
}

}  // namespace
