// mods_list, mods_set_enabled, mods_remove and mods_open_folder.
#include "content/mods.hpp"
#include "mods_fixture.hpp"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

namespace {

using ModsInstalled = ModsTest;

TEST_F(ModsInstalled, ListTableSortAndPruning) {
  for (const char* f : {"a.jar", "b.jar.disabled", "notes.txt", "c.zip.disabled", "x.JAR", "x.jar.DISABLED",
                        "a.jar.jar", "fabric-api-0.1.jar", "voicechat-fabric-0.1.jar", "quorvane-client-1.5.jar",
                        "beta.jar", "Alpha.jar", "both.jar", "both.jar.disabled", "Éclair.jar"})
    put(mods / f, "x");
  fs::create_directories(mods / "d.jar");
  record("beta.jar", {"BETA", "v", "2.0", "beta", "https://cdn/b.png", true});
  record("Alpha.jar", {"ALPH", "v", "1.0", "Alpha", std::nullopt, false});
  record("Éclair.jar", {"ECLR", "v", "1", "éclair", std::nullopt, false});
  record("gone.jar", {"GONE", "v", "1", "Gone", std::nullopt, false});

  auto r = call("mods_list");
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> rows;
  for (const auto& m : *r) rows.push_back(to_compact(m));
  const std::vector<std::string> expected = {
      R"({"file":"fabric-api-0.1.jar","enabled":true,"included":true,"title":"Fabric API","projectId":null,"versionNumber":"0.1","iconUrl":null,"dependency":false})",
      R"({"file":"quorvane-client-1.5.jar","enabled":true,"included":true,"title":"Quorvane","projectId":null,"versionNumber":"client-1.5","iconUrl":null,"dependency":false})",
      R"({"file":"voicechat-fabric-0.1.jar","enabled":true,"included":true,"title":"Simple Voice Chat","projectId":null,"versionNumber":"0.1","iconUrl":null,"dependency":false})",
      R"({"file":"a.jar","enabled":true,"included":false,"title":"a","projectId":null,"versionNumber":null,"iconUrl":null,"dependency":false})",
      R"({"file":"a.jar.jar","enabled":true,"included":false,"title":"a","projectId":null,"versionNumber":null,"iconUrl":null,"dependency":false})",
      R"({"file":"Alpha.jar","enabled":true,"included":false,"title":"Alpha","projectId":"ALPH","versionNumber":"1.0","iconUrl":null,"dependency":false})",
      R"({"file":"b.jar","enabled":false,"included":false,"title":"b","projectId":null,"versionNumber":null,"iconUrl":null,"dependency":false})",
      R"({"file":"beta.jar","enabled":true,"included":false,"title":"beta","projectId":"BETA","versionNumber":"2.0","iconUrl":"https://cdn/b.png","dependency":true})",
      R"({"file":"both.jar","enabled":true,"included":false,"title":"both","projectId":null,"versionNumber":null,"iconUrl":null,"dependency":false})",
      R"({"file":"both.jar","enabled":false,"included":false,"title":"both","projectId":null,"versionNumber":null,"iconUrl":null,"dependency":false})",
      R"({"file":"Éclair.jar","enabled":true,"included":false,"title":"éclair","projectId":"ECLR","versionNumber":"1","iconUrl":null,"dependency":false})",
  };
  // Equal titles keep the listing's order, which the file system decides: compare as sets there.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i : {0u, 1u, 2u, 5u, 6u, 7u, 10u}) EXPECT_EQ(rows[i], expected[i]) << i;
  EXPECT_EQ((std::set<std::string>{rows[3], rows[4]}), (std::set<std::string>{expected[3], expected[4]}));
  EXPECT_EQ((std::set<std::string>{rows[8], rows[9]}), (std::set<std::string>{expected[8], expected[9]}));
  // The entry whose file is gone was pruned and the store saved; a list that prunes nothing does not write.
  EXPECT_EQ(store().files.size(), 3u);
  auto before = fs::last_write_time(instance / "quorvane-mods.json");
  put(instance / "quorvane-mods.json.tmp", "marker");
  ASSERT_TRUE(call("mods_list"));
  EXPECT_EQ(fs::last_write_time(instance / "quorvane-mods.json"), before);
  EXPECT_TRUE(fs::exists(instance / "quorvane-mods.json.tmp"));

  // No folder: empty list, every entry pruned.
  fs::remove_all(mods);
  r = call("mods_list");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(store().files.empty());
  EXPECT_EQ(call("mods_list", {{"id", "nobody"}}).error(), "Profile not found.");
}

TEST_F(ModsInstalled, SwitchingAndRemoving) {
  put(mods / "m.jar", "m");
  record("m.jar", {"MMMM", "v", "1", "M", std::nullopt, false});
  ASSERT_TRUE(call("mods_set_enabled", {{"file", "m.jar"}, {"enabled", false}}));
  EXPECT_EQ(mod_files(), std::vector<std::string>{"m.jar.disabled"});
  ASSERT_TRUE(call("mods_set_enabled", {{"file", "m.jar"}, {"enabled", false}}));  // already off: nothing
  ASSERT_TRUE(call("mods_set_enabled", {{"file", "m.jar"}, {"enabled", true}}));
  EXPECT_EQ(mod_files(), std::vector<std::string>{"m.jar"});
  // Both forms: enabling moves the disabled one onto the enabled one.
  put(mods / "m.jar.disabled", "off");
  ASSERT_TRUE(call("mods_set_enabled", {{"file", "m.jar"}, {"enabled", true}}));
  EXPECT_EQ(mod_files(), std::vector<std::string>{"m.jar"});
  EXPECT_EQ(slurp(mods / "m.jar"), "off");
  EXPECT_EQ(store().files.size(), 1u);

  put(mods / "m.jar.disabled", "off");
  EXPECT_EQ(call("mods_remove", {{"file", "m.jar"}}).value(), Json(nullptr));
  EXPECT_TRUE(mod_files().empty());
  EXPECT_TRUE(store().files.empty());
  // Neither form and no entry: still no error.
  EXPECT_TRUE(call("mods_remove", {{"file", "m.jar"}}));
}

TEST_F(ModsInstalled, ALinkIsActedOnNeverItsTarget) {
  const fs::path target = instance / "target.jar";
  put(target, "real");
  fs::create_directories(mods);
  fs::create_symlink(target, mods / "link.jar");
  ASSERT_TRUE(call("mods_set_enabled", {{"file", "link.jar"}, {"enabled", false}}));
  EXPECT_TRUE(fs::is_symlink(mods / "link.jar.disabled"));
  EXPECT_EQ(slurp(target), "real");
  ASSERT_TRUE(call("mods_remove", {{"file", "link.jar"}}));
  EXPECT_TRUE(mod_files().empty());
  EXPECT_EQ(slurp(target), "real");
}

TEST_F(ModsInstalled, Refusals) {
  struct Case {
    std::string file;
    std::string error;
  };
  for (const Case& c : {
           Case{"../x.jar", "Invalid mod file name \"../x.jar\"."},
           Case{"sub/x.jar", "Invalid mod file name \"sub/x.jar\"."},
           Case{"sub\\x.jar", "Invalid mod file name \"sub\\x.jar\"."},
           Case{"C:x.jar", "Invalid mod file name \"C:x.jar\"."},
           Case{".jar", "Invalid mod file name \".jar\"."},
           Case{"x.zip", "Invalid mod file name \"x.zip\"."},
           Case{std::string("a\0b.jar", 7), "Invalid mod file name \"" + std::string("a\0b.jar", 7) + "\"."},
           Case{"fabric-api-0.1.jar", "Fabric API is part of Quorvane and cannot be changed here."},
           Case{"voicechat-x.jar", "Simple Voice Chat is part of Quorvane and cannot be changed here."},
           Case{"quorvane-client.jar", "Quorvane is part of Quorvane and cannot be changed here."},
       }) {
    EXPECT_EQ(call("mods_remove", {{"file", c.file}}).error(), c.error) << c.file;
    EXPECT_EQ(call("mods_set_enabled", {{"file", c.file}, {"enabled", true}}).error(), c.error) << c.file;
  }
  EXPECT_EQ(call("mods_remove", {{"id", "nobody"}, {"file", "x.jar"}}).error(), "Profile not found.");
  mark_running();
  EXPECT_EQ(call("mods_remove", {{"file", "x.jar"}}).error(), "Close the game before changing its mods.");
  EXPECT_EQ(call("mods_set_enabled", {{"file", "x.jar"}, {"enabled", true}}).error(),
            "Close the game before changing its mods.");
}

TEST_F(ModsInstalled, FailuresCarryTheSystemText) {
  // A folder where the target file should go: the rename fails with the system's words.
  put(mods / "f.jar", "x");
  fs::create_directories(mods / "f.jar.disabled");
  EXPECT_EQ(call("mods_set_enabled", {{"file", "f.jar"}, {"enabled", false}}).error(),
            "The mod file is in use. Close the game and try again. (Is a directory (os error 21))");

  // A mods folder that cannot be listed is no empty one: the list fails and the records stay.
  fs::remove_all(mods);
  put(mods, "a file in the folder's place");
  record("kept.jar", {"KEPT", "k1", "1", "Kept", std::nullopt, false});
  EXPECT_EQ(call("mods_list").error(), "File error: Not a directory (os error 20)");
  EXPECT_TRUE(store().files.contains("kept.jar"));
}

TEST_F(ModsInstalled, OpenFolderCreatesAndOpensIt) {
  EXPECT_FALSE(fs::exists(mods));
  mark_running();  // no guard: the folder opens while the game runs
  EXPECT_EQ(call("mods_open_folder").value(), Json(nullptr));
  EXPECT_TRUE(fs::is_directory(mods));
  auto actions = app->shell.actions();
  ASSERT_FALSE(actions.empty());
  EXPECT_EQ(actions.back().action, "open_path");
  EXPECT_EQ(actions.back().data.dump().find(mods.string()) != std::string::npos, true) << actions.back().data.dump();
  app->shell.next_open_result = fail_msg("no handler for folders");
  EXPECT_EQ(call("mods_open_folder").error(), "no handler for folders");
  EXPECT_EQ(call("mods_open_folder", {{"id", "nobody"}}).error(), "Profile not found.");
}

}  // namespace

namespace {

TEST(ModsSortKey, UnicodeLowerCase) {
  EXPECT_EQ(unicode_lower("ÉCLAIR Ÿ Straße ΣΑΣ"), "éclair ÿ straße σασ");
  EXPECT_EQ(unicode_lower("İ"), "i\xcc\x87");
  EXPECT_EQ(unicode_lower("bad \xff byte"), "bad \xef\xbf\xbd byte");
  // The key orders titles whatever their case: Alpha before beta before Éclair before zeta.
  std::vector<std::string> titles = {"zeta", "Éclair", "beta", "Alpha"};
  std::sort(titles.begin(), titles.end(),
            [](const std::string& a, const std::string& b) { return unicode_lower(a) < unicode_lower(b); });
  EXPECT_EQ(titles, (std::vector<std::string>{"Alpha", "beta", "zeta", "Éclair"}));
}

}  // namespace
