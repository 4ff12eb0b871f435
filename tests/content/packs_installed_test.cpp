// packs_list, packs_remove and packs_open_folder.
#include "packs_fixture.hpp"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

namespace {

using PacksInstalled = PacksTest;

std::vector<std::string> rows(const Json& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(to_compact(p));
  return out;
}

TEST_F(PacksInstalled, ListTableOrderAndPruning) {
  for (const char* f : {"A.zip", "B.ZIP", "notes.txt", ".x.zip", "a.zip.zip", "zeta.zip", "Éclair.zip", "Twice.zip"})
    put(packs / f, "x");
  for (const char* d : {"Dark UI", ".git"}) fs::create_directories(packs / d);
  fs::create_directory_symlink(packs / "Dark UI", packs / "Linked");  // a folder once links are followed
  pack_record("zeta.zip", {"ZETA", "z1", "3.1", "Zeta", "https://cdn/z.png"});
  pack_record("Twice.zip", {"TWCE", "t1", "1", "twice", std::nullopt});
  pack_record("gone.zip", {"GONE", "g1", "1", "Gone", std::nullopt});
  // Numbered from the end, "file/" entries only; a pack listed twice keeps its place nearer the start.
  options(
      "resourcePacks:[\"vanilla\",\"file/Twice.zip\",\"file/A.zip\",\"file/Dark UI\",\"programmer_art\","
      "\"file/Twice.zip\",\"file/missing.zip\",\"file/zeta.zip\"]\n");

  auto r = call("packs_list");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      rows(*r),
      (std::vector<std::string>{
          R"({"file":"zeta.zip","active":true,"priority":1,"folder":false,"title":"Zeta","projectId":"ZETA","versionNumber":"3.1","iconUrl":"https://cdn/z.png"})",
          R"({"file":"Dark UI","active":true,"priority":4,"folder":true,"title":"Dark UI","projectId":null,"versionNumber":null,"iconUrl":null})",
          R"({"file":"A.zip","active":true,"priority":5,"folder":false,"title":"A","projectId":null,"versionNumber":null,"iconUrl":null})",
          R"({"file":"Twice.zip","active":true,"priority":6,"folder":false,"title":"twice","projectId":"TWCE","versionNumber":"1","iconUrl":null})",
          R"({"file":"a.zip.zip","active":false,"priority":null,"folder":false,"title":"a","projectId":null,"versionNumber":null,"iconUrl":null})",
          R"({"file":"B.ZIP","active":false,"priority":null,"folder":false,"title":"B.ZIP","projectId":null,"versionNumber":null,"iconUrl":null})",
          R"({"file":"Linked","active":false,"priority":null,"folder":true,"title":"Linked","projectId":null,"versionNumber":null,"iconUrl":null})",
          R"({"file":"Éclair.zip","active":false,"priority":null,"folder":false,"title":"Éclair","projectId":null,"versionNumber":null,"iconUrl":null})",
      }));
  // The entry whose pack is gone was pruned and the store saved; a list that prunes nothing does not write.
  EXPECT_EQ(pack_store().files.size(), 2u);
  put(instance / "quorvane-resourcepacks.json.tmp", "marker");
  ASSERT_TRUE(call("packs_list"));
  EXPECT_EQ(slurp(instance / "quorvane-resourcepacks.json.tmp"), "marker");

  // Without options.txt every pack is off; without the folder the list is empty and the store emptied.
  fs::remove(instance / "options.txt");
  r = call("packs_list");
  EXPECT_TRUE(std::all_of(r->begin(), r->end(), [](const Json& p) { return p["priority"].is_null(); }));
  fs::remove_all(packs);
  EXPECT_EQ(call("packs_list").value(), Json::array());
  EXPECT_TRUE(pack_store().files.empty());
  EXPECT_EQ(call("packs_list", {{"id", "nobody"}}).error(), "Profile not found.");
}

// A folder that cannot be listed is no empty folder: the records of its packs stay, and the
// list answers the failure.
TEST_F(PacksInstalled, AnUnlistableFolderKeepsTheStore) {
  fs::create_directories(instance);
  put(packs, "a file in the folder's place");
  pack_record("zeta.zip", {"ZETA", "z1", "3.1", "Zeta", std::nullopt});
  const std::string before = slurp(instance / kPacksMetaFile);
  auto r = call("packs_list");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File error: Not a directory (os error 20)");
  EXPECT_EQ(slurp(instance / kPacksMetaFile), before);

  // Once the folder can be read again the records are there: nothing was lost meanwhile.
  fs::remove(packs);
  put(packs / "zeta.zip", "x");
  r = call("packs_list");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0]["projectId"], "ZETA");

  // A missing folder is an empty one, as before.
  fs::remove_all(packs);
  r = call("packs_list");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->empty());
}

TEST_F(PacksInstalled, RemovingFilesFoldersAndLinks) {
  options("resourcePacks:[\"vanilla\",\"file/A.zip\",\"file/Dir\"]\nincompatibleResourcePacks:[\"file/A.zip\"]\n");
  put(packs / "A.zip", "a");
  put(packs / "Dir" / "pack.mcmeta", "{}");
  const fs::path precious = instance / "precious";
  put(precious / "keep.txt", "keep");
  fs::create_directory_symlink(precious, packs / "Dir" / "inner-link");
  pack_record("A.zip", {"AAAA", "a1", "1", "A", std::nullopt});

  ASSERT_EQ(call("packs_remove", {{"file", "A.zip"}}).value(), Json(nullptr));
  EXPECT_EQ(options_text(), "resourcePacks:[\"vanilla\",\"file/Dir\"]\nincompatibleResourcePacks:[]\n");
  EXPECT_TRUE(pack_store().files.empty());
  // A real folder goes with its contents, without following the link inside it.
  ASSERT_TRUE(call("packs_remove", {{"file", "Dir"}}));
  EXPECT_TRUE(pack_files().empty());
  EXPECT_EQ(slurp(precious / "keep.txt"), "keep");
  EXPECT_EQ(options_text(), "resourcePacks:[\"vanilla\"]\nincompatibleResourcePacks:[]\n");

  // A link, to a folder or to a file, is removed itself and never followed.
  fs::create_directory_symlink(precious, packs / "FolderLink");
  fs::create_symlink(precious / "keep.txt", packs / "FileLink.zip");
  ASSERT_TRUE(call("packs_remove", {{"file", "FolderLink"}}));
  ASSERT_TRUE(call("packs_remove", {{"file", "FileLink.zip"}}));
  EXPECT_TRUE(pack_files().empty());
  EXPECT_EQ(slurp(precious / "keep.txt"), "keep");

  // A name that is neither file nor folder still cleans the options file and the store.
  options("resourcePacks:[\"file/Ghost.zip\"]\n");
  pack_record("Ghost.zip", {"GHST", "g1", "1", "Ghost", std::nullopt});
  ASSERT_TRUE(call("packs_remove", {{"file", "Ghost.zip"}}));
  EXPECT_EQ(options_text(), "resourcePacks:[]\n");
  EXPECT_TRUE(pack_store().files.empty());
}

TEST_F(PacksInstalled, RemovalRefusals) {
  for (const std::string& bad : std::vector<std::string>{"", ".git", "../A.zip", "a/b", "a\\b", "C:a.zip"})
    EXPECT_EQ(call("packs_remove", {{"file", bad}}).error(), "Invalid texture pack name \"" + bad + "\".") << bad;
  EXPECT_EQ(call("packs_remove", {{"id", "nobody"}, {"file", "x"}}).error(), "Profile not found.");

  mark_running();
  EXPECT_EQ(call("packs_remove", {{"file", "../A.zip"}}).error(), "Close the game before changing its texture packs.");
}

TEST_F(PacksInstalled, OpenFolderCreatesAndOpensIt) {
  mark_running();  // no guard: the folder opens while the game runs
  EXPECT_EQ(call("packs_open_folder").value(), Json(nullptr));
  EXPECT_TRUE(fs::is_directory(packs));
  auto actions = app->shell.actions();
  ASSERT_FALSE(actions.empty());
  EXPECT_EQ(actions.back().action, "open_path");
  EXPECT_NE(actions.back().data.dump().find(packs.string()), std::string::npos) << actions.back().data.dump();
  app->shell.next_open_result = fail_msg("no handler for folders");
  EXPECT_EQ(call("packs_open_folder").error(), "no handler for folders");
  EXPECT_EQ(call("packs_open_folder", {{"id", "nobody"}}).error(), "Profile not found.");
}

}  // namespace
