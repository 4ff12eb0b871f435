// The mods and resource-pack metadata stores: the saved bytes, the reading rules, the
// quarantine of a damaged file and the lock that keeps concurrent changes from being lost.
#include <gtest/gtest.h>

#include <thread>

#include "content/meta_store.hpp"
#include "core/store.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

namespace {

// Sorted, because directory_iterator gives no fixed order and the tests compare whole listings.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Exact bytes: two-space indent, keys in byte order ("Zoom.jar" before "sodium.jar", since 'Z'
// sorts before 's'), fields in a fixed order, null for a missing icon, quotes escaped and é
// written as is.
TEST(MetaStore, SavedBytes) {
  TempDir tmp;
  fs::path dir = tmp.path() / "instances" / "p";
  // An empty store still writes a "files" object, which the reading rules need: "{}" alone is
  // quarantined.
  ASSERT_TRUE(save_mods_meta(dir, {}));
  EXPECT_EQ(slurp(dir / "quorvane-mods.json"), "{\n  \"files\": {}\n}");

  MetaStore<ModMeta> store;
  store.files["sodium.jar"] = {"AANobbMI", "v1", "0.6.0", "Sodium \"fast\" é", std::nullopt, true};
  store.files["Zoom.jar"] = {"p2", "v2", "2", "Zoom", "https://cdn/i.png", false};
  ASSERT_TRUE(save_mods_meta(dir, store));
  EXPECT_EQ(slurp(dir / "quorvane-mods.json"),
            "{\n"
            "  \"files\": {\n"
            "    \"Zoom.jar\": {\n"
            "      \"projectId\": \"p2\",\n"
            "      \"versionId\": \"v2\",\n"
            "      \"versionNumber\": \"2\",\n"
            "      \"title\": \"Zoom\",\n"
            "      \"iconUrl\": \"https://cdn/i.png\",\n"
            "      \"dependency\": false\n"
            "    },\n"
            "    \"sodium.jar\": {\n"
            "      \"projectId\": \"AANobbMI\",\n"
            "      \"versionId\": \"v1\",\n"
            "      \"versionNumber\": \"0.6.0\",\n"
            "      \"title\": \"Sodium \\\"fast\\\" é\",\n"
            "      \"iconUrl\": null,\n"
            "      \"dependency\": true\n"
            "    }\n"
            "  }\n"
            "}");
  // Loading the saved file gives back the same map, so nothing is lost in the round trip.
  EXPECT_EQ(load_mods_meta(dir).files, store.files);

  MetaStore<PackMeta> packs;
  // PackMeta has no dependency field, so each pack entry ends at "iconUrl".
  packs.files["Faithful.zip"] = {"pk", "v", "1", "Faithful", std::nullopt};
  ASSERT_TRUE(save_packs_meta(dir, packs));
  EXPECT_EQ(slurp(dir / "quorvane-resourcepacks.json"),
            "{\n  \"files\": {\n    \"Faithful.zip\": {\n      \"projectId\": \"pk\",\n      \"versionId\": \"v\",\n"
            "      \"versionNumber\": \"1\",\n      \"title\": \"Faithful\",\n      \"iconUrl\": null\n    }\n  }\n}");
  EXPECT_EQ(load_packs_meta(dir).files, packs.files);
  // A .tmp left by an earlier failed save is simply overwritten.
  put(dir / "quorvane-mods.json.tmp", "leftover");
  ASSERT_TRUE(save_mods_meta(dir, {}));
  // A successful save leaves no .tmp beside the store, even when one was there before.
  EXPECT_FALSE(fs::exists(dir / "quorvane-mods.json.tmp"));
}

TEST(MetaStore, ReadingRules) {
  struct Case {
    const char* what;
    std::string text;
    // With a map the file must load to exactly it and stay alone in the directory; without one it
    // must load empty and be renamed aside.
    std::optional<std::map<std::string, ModMeta>> loads;  // none: moved aside, empty store
  };
  using M = std::map<std::string, ModMeta>;
  for (const Case& c : {
           // Reading is lenient about content (missing fields default to empty or false, unknown
           // keys are skipped, a repeated file name keeps the later) and strict about form: a
           // missing or null "files", a repeated key at any other level, a wrongly typed value, a
           // second top-level object or invalid UTF-8 each quarantine the file.
           Case{"files empty", R"({"files":{}})", M{}},
           Case{"only a title", R"({"files":{"a.jar":{"title":"A"}}})",
                M{{"a.jar", {"", "", "", "A", std::nullopt, false}}}},
           Case{"null icon, unknown keys", R"({"x":1,"files":{"a.jar":{"iconUrl":null,"dependency":true,"y":[]}}})",
                M{{"a.jar", {"", "", "", "", std::nullopt, true}}}},
           Case{"repeated file name keeps the later", R"({"files":{"a.jar":{"title":"1"},"a.jar":{"title":"2"}}})",
                M{{"a.jar", {"", "", "", "2", std::nullopt, false}}}},
           Case{"empty object", "{}", std::nullopt},
           Case{"null files", R"({"files":null})", std::nullopt},
           Case{"repeated files", R"({"files":{},"files":{}})", std::nullopt},
           Case{"repeated field", R"({"files":{"a.jar":{"title":"1","title":"2"}}})", std::nullopt},
           Case{"null projectId", R"({"files":{"a.jar":{"projectId":null}}})", std::nullopt},
           Case{"string dependency", R"({"files":{"a.jar":{"dependency":"yes"}}})", std::nullopt},
           Case{"two objects", R"({"files":{}}{"files":{}})", std::nullopt},
           Case{"bad utf-8", "{\"files\":{\"\xff.jar\":{}}}", std::nullopt},
       }) {
    TempDir tmp;
    put(tmp.path() / "quorvane-mods.json", c.text);
    auto store = load_mods_meta(tmp.path());
    if (c.loads) {
      EXPECT_EQ(store.files, *c.loads) << c.what;
      EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"quorvane-mods.json"}) << c.what;
    } else {
      EXPECT_TRUE(store.files.empty()) << c.what;
      auto names = names_in(tmp.path());
      ASSERT_EQ(names.size(), 1u) << c.what;
      EXPECT_TRUE(names[0].starts_with("quorvane-mods.json.corrupt-")) << c.what;
      // Only the length is checked: the suffix after "corrupt-" differs between runs but always
      // has eight digits, a dash and six digits.
      EXPECT_EQ(names[0].size(), std::string("quorvane-mods.json.corrupt-20260101-000000").size()) << c.what;
      // The quarantined file keeps the damaged bytes unchanged.
      EXPECT_EQ(slurp(tmp.path() / names[0]), c.text) << c.what;
    }
  }
  // No file: empty, nothing created. The pack store skips a `dependency` key.
  TempDir tmp;
  EXPECT_TRUE(load_mods_meta(tmp.path()).files.empty());
  EXPECT_TRUE(names_in(tmp.path()).empty());
  // The same "dependency" key the mods store reads is skipped here as an unknown key rather than
  // failing the pack file.
  put(tmp.path() / "quorvane-resourcepacks.json", R"({"files":{"p.zip":{"title":"P","dependency":true}}})");
  EXPECT_EQ(load_packs_meta(tmp.path()).files.at("p.zip").title, "P");
}

// A store larger than any the launcher writes is damaged: moved aside without being read (the
// list commands load it on the window's thread).
TEST(MetaStore, AStoreOverTheCapIsMovedAsideUnread) {
  TempDir tmp;
  const fs::path file = tmp.path() / "quorvane-resourcepacks.json";
  put(file, R"({"files":{"p.zip":{"title":"P"}}})");
  // The valid JSON at its start shows that size alone sends the file aside.
  fs::resize_file(file, kMaxJsonBytes + 1);  // sparse: no time spent writing it
  EXPECT_TRUE(load_packs_meta(tmp.path()).files.empty());
  auto names = names_in(tmp.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("quorvane-resourcepacks.json.corrupt-")) << names[0];
  // The full size survives, so the file is moved as it is, not rewritten.
  EXPECT_EQ(fs::file_size(tmp.path() / names[0]), kMaxJsonBytes + 1);
}

// 8 threads each run 20 load-change-save rounds under StoreLock, 160 in all; if two rounds ever
// loaded the same state, one save would drop the other's entry and fewer than 160 would remain.
TEST(MetaStore, ChangesUnderTheStoreLockAreNeverLost) {
  TempDir tmp;
  constexpr int kThreads = 8, kEach = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The lock lives for one iteration, so the other threads can interleave between rounds but
        // never inside one.
        StoreLock lock(tmp.path(), kModsMetaFile);
        auto store = load_mods_meta(tmp.path());
        // Names are unique per thread and round, so each of the 160 entries is distinct.
        store.files["m" + std::to_string(t) + "-" + std::to_string(i) + ".jar"] = ModMeta{};
        ASSERT_TRUE(save_mods_meta(tmp.path(), store));
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(load_mods_meta(tmp.path()).files.size(), static_cast<std::size_t>(kThreads * kEach));
  // Nothing but the store itself remains after the run: no temporary or other leftover files.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"quorvane-mods.json"});
}

}  // namespace
