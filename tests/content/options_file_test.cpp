// The game's options.txt: its lines, the two pack lists and the three edits, byte for byte.
#include <sys/stat.h>

#include <functional>

#include "content/options_file.hpp"
#include "packs_fixture.hpp"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

namespace {

TEST(OptionsLines, SplittingAndTheListLines) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::vector<std::string>> lines;
  };
  for (const Case& c : {
           Case{"LF ends", "a:1\nb:2\n", {{"a:1\n", "b:2\n"}}},
           Case{"CR LF ends", "a:1\r\nb:2\r\n", {{"a:1\r\n", "b:2\r\n"}}},
           Case{"no final end; a last CR stays", "a:1\nb:2\r", {{"a:1\n", "b:2\r"}}},
           Case{"empty lines inside are kept", "a\n\n\nb\n", {{"a\n", "\n", "\n", "b\n"}}},
           Case{"a zero-byte file has no lines", "", {std::vector<std::string>{}}},
           Case{"a lone LF is one empty line", "\n", {{"\n"}}},
           Case{"invalid UTF-8 counts as missing", "a:1\n\xff\xfe\n", std::nullopt},
       }) {
    put(dir.path() / "options.txt", c.bytes);
    EXPECT_EQ(read_options_lines(dir.path()), c.lines) << c.name;
  }
  fs::remove(dir.path() / "options.txt");
  EXPECT_EQ(read_options_lines(dir.path()), std::nullopt);

  struct ListCase {
    std::vector<std::string> lines;
    std::vector<std::string> packs;
  };
  for (const ListCase& c : {
           ListCase{{"resourcePacks:[\"vanilla\",\"file/A.zip\"]"}, {"vanilla", "file/A.zip"}},
           ListCase{{"resourcePacks:[\"a\"]\r\r\n"}, {"a"}},  // the line's end is no part of the value
           ListCase{{"resourcePacks: \t[ \"a\" , \"b\" ]\t "}, {"a", "b"}},
           ListCase{{"resourcePacks:[\"a\"]", "resourcePacks:[\"second\"]"}, {"a"}},  // only the first line
           ListCase{{"incompatibleResourcePacks:[\"x\"]"}, {}},                       // another key's line
           ListCase{{" resourcePacks:[\"x\"]"}, {}},                                  // a blank before the key
           ListCase{{"resourcePacks:[\"a\",1]"}, {}},
           ListCase{{"resourcePacks:[\"a\"] x"}, {}},
           ListCase{{"resourcePacks:"}, {}},
           ListCase{{"resourcePacks:{}"}, {}},
           ListCase{{"resourcePacks:not json"}, {}},
           ListCase{{"resourcePacks:[\"say \\\"hi\\\"\",\"Über ✓\"]"}, {"say \"hi\"", "Über ✓"}},
       }) {
    EXPECT_EQ(options_string_list(c.lines, "resourcePacks"), c.packs) << c.lines[0];
  }

  std::vector<std::string> lines = {"fov:0.0\r\n", "resourcePacks:junk\r\n"};
  set_options_string_list(lines, "resourcePacks", {"vanilla", "file/Say \"Hi\"\\.zip", "file/Ünï\x01.zip"});
  set_options_string_list(lines, "incompatibleResourcePacks", {});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "fov:0.0\r\n",
                       "resourcePacks:[\"vanilla\",\"file/Say \\\"Hi\\\"\\\\.zip\",\"file/Ünï\\u0001.zip\"]\r\n",
                       "incompatibleResourcePacks:[]"}));
}

TEST(OptionsLines, WritingReplacesTheFileWhole) {
  TempDir dir;
  const fs::path file = dir.path() / "options.txt";
  put(file, "old\r\n");
  ::chmod(file.c_str(), 0600);
  put(dir.path() / "options.txt.tmp", "left from before");
  ASSERT_TRUE(write_options_lines(dir.path(), {"a", "b\r\n", "c\r"}));
  EXPECT_EQ(slurp(file), "a\nb\r\nc\r\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // the player's permission bits stay
  EXPECT_FALSE(fs::exists(dir.path() / "options.txt.tmp"));
  ASSERT_TRUE(write_options_lines(dir.path(), {}));
  EXPECT_EQ(slurp(file), "\n");

  // A write that fails leaves the settings as they were.
  put(file, "keep:me\n");
  fs::create_directories(dir.path() / "options.txt.tmp");
  auto r = write_options_lines(dir.path(), {"new"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("File error: ")) << r.error().display();
  EXPECT_EQ(slurp(file), "keep:me\n");
}

// A file larger than any store is never read into memory: it counts as unreadable.
TEST(OptionsLines, AnythingPlantedAtTheTemporaryNameIsNeverWrittenThrough) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside.txt";
  const fs::path tmp = dir.path() / "options.txt.tmp";
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  for (const Case& c : {
           Case{"a link to a file", [&] { fs::create_symlink(outside, tmp); }},
           Case{"a hard link", [&] { fs::create_hard_link(outside, tmp); }},
           Case{"a leftover file", [&] { put(tmp, "left over"); }},
       }) {
    put(outside, "precious");
    put(dir.path() / "options.txt", "fov:0.0\n");
    c.plant();
    ASSERT_TRUE(write_options_lines(dir.path(), {"fov:1.0\n"})) << c.name;
    EXPECT_EQ(slurp(outside), "precious") << c.name;
    EXPECT_EQ(slurp(dir.path() / "options.txt"), "fov:1.0\n") << c.name;
    EXPECT_FALSE(fs::is_symlink(dir.path() / "options.txt")) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp))) << c.name;
    fs::remove(outside);
  }
}

TEST(OptionsLines, AFileOverTheStoresCapIsNotRead) {
  TempDir dir;
  const fs::path file = dir.path() / "options.txt";
  put(file, "resourcePacks:[\"file/A.zip\"]\n");
  fs::resize_file(file, kMaxJsonBytes + 1);  // sparse: no time spent writing it
  EXPECT_EQ(read_options_lines(dir.path()), std::nullopt);
  fs::resize_file(file, 10);
  EXPECT_EQ(read_options_lines(dir.path()), (std::vector<std::string>{"resourcePa"}));
}

TEST(OptionsLines, NameCheck) {
  for (const char* ok : {"A.zip", "Dark UI", "no-extension", "pack.ZIP", "ü.zip", "a..zip"})
    EXPECT_TRUE(check_pack_file_name(ok)) << ok;
  for (const std::string& bad :
       std::vector<std::string>{"", ".hidden.zip", "..", "a/b.zip", "a\\b.zip", "C:x.zip", std::string("a\0b", 3)})
    EXPECT_EQ(check_pack_file_name(bad).error().display(), "Invalid texture pack name \"" + bad + "\".") << bad;
}

using PackOptions = PacksTest;

TEST_F(PackOptions, SwitchingTable) {
  struct Case {
    std::string name;
    std::string before;
    std::string file;
    bool active;
    std::string after;
  };
  for (const Case& c : {
           Case{
               "CR LF file, X turned on: every line keeps its end", "fov:0.0\r\nresourcePacks:[\"vanilla\"]\r\n",
               "X.zip", true,
               "fov:0.0\r\nresourcePacks:[\"vanilla\",\"file/X.zip\"]\r\nincompatibleResourcePacks:[\"file/X.zip\"]\n"},
           // A CR that ends a line's text stays, at every edit.
           Case{"text ending in CR before CR LF", "a:x\r\r\nresourcePacks:[]\n", "X.zip", true,
                "a:x\r\r\nresourcePacks:[\"vanilla\",\"file/X.zip\"]\nincompatibleResourcePacks:[\"file/X.zip\"]\n"},
           Case{"a last line ending in CR", "resourcePacks:[]\nb:y\r", "X.zip", true,
                "resourcePacks:[\"vanilla\",\"file/X.zip\"]\nb:y\r\r\nincompatibleResourcePacks:[\"file/X.zip\"]\n"},
           Case{"that line again, off", "resourcePacks:[\"vanilla\",\"file/X.zip\"]\nb:y\r\r\n", "X.zip", false,
                "resourcePacks:[\"vanilla\"]\nb:y\r\r\nincompatibleResourcePacks:[]\n"},
           Case{"no pack lines", "fov:0.0", "X.zip", true,
                "fov:0.0\nresourcePacks:[\"vanilla\",\"file/X.zip\"]\nincompatibleResourcePacks:[\"file/X.zip\"]\n"},
           Case{"vanilla only for an empty list", "resourcePacks:[\"file/A.zip\"]\n", "B.zip", true,
                "resourcePacks:[\"file/A.zip\",\"file/B.zip\"]\nincompatibleResourcePacks:[\"file/B.zip\"]\n"},
           Case{"on again moves it to the top",
                "resourcePacks:[\"vanilla\",\"file/X.zip\",\"file/Y.zip\"]\nincompatibleResourcePacks:[\"file/"
                "X.zip\"]\n",
                "X.zip", true,
                "resourcePacks:[\"vanilla\",\"file/Y.zip\",\"file/X.zip\"]\nincompatibleResourcePacks:[\"file/"
                "X.zip\"]\n"},
           Case{"off leaves an empty list",
                "resourcePacks:[\"file/X.zip\"]\nincompatibleResourcePacks:[\"file/X.zip\"]\n", "X.zip", false,
                "resourcePacks:[]\nincompatibleResourcePacks:[]\n"},
           Case{"off when in neither list rewrites both lines", "resourcePacks: [ \"vanilla\" ]\nlang:en_us\n", "X.zip",
                false, "resourcePacks:[\"vanilla\"]\nlang:en_us\nincompatibleResourcePacks:[]\n"},
           Case{"a malformed line is replaced", "resourcePacks:vanilla,X\n", "X.zip", true,
                "resourcePacks:[\"vanilla\",\"file/X.zip\"]\nincompatibleResourcePacks:[\"file/X.zip\"]\n"},
           Case{
               "a duplicate line stays as it was", "resourcePacks:[\"vanilla\"]\nresourcePacks:[\"old\"]\n", "X.zip",
               true,
               "resourcePacks:[\"vanilla\",\"file/X.zip\"]\nresourcePacks:[\"old\"]\nincompatibleResourcePacks:[\"file/"
               "X.zip\"]\n"},
           Case{"a zero-byte file counts", "", "X.zip", true,
                "resourcePacks:[\"vanilla\",\"file/X.zip\"]\nincompatibleResourcePacks:[\"file/X.zip\"]\n"},
           Case{"quotes and letters beyond ASCII", "resourcePacks:[]\n", "Sé \"q\".zip", true,
                "resourcePacks:[\"vanilla\",\"file/Sé \\\"q\\\".zip\"]\nincompatibleResourcePacks:[\"file/Sé "
                "\\\"q\\\".zip\"]\n"},
       }) {
    options(c.before);
    put(packs / c.file, "zip");
    ASSERT_TRUE(call("packs_set_active", {{"file", c.file}, {"active", c.active}})) << c.name;
    EXPECT_EQ(options_text(), c.after) << c.name;
  }
}

TEST_F(PackOptions, SwitchRefusalsInOrder) {
  fs::create_directories(packs / "Folder Pack");
  put(packs / "X.zip", "zip");
  auto set = [&](const std::string& file, Json id = nullptr) {
    Json args = {{"file", file}, {"active", true}};
    if (!id.is_null()) args["id"] = id;
    return call("packs_set_active", args);
  };
  // No options file yet: the player must start the profile once.
  EXPECT_EQ(set("X.zip").error(), "Start this profile once, then texture packs can be turned on here.");
  options("\xff\n");  // not UTF-8: the same
  EXPECT_EQ(set("X.zip").error(), "Start this profile once, then texture packs can be turned on here.");
  EXPECT_EQ(set("Gone.zip").error(), "This texture pack is no longer there.");
  EXPECT_EQ(set("../X.zip").error(), "Invalid texture pack name \"../X.zip\".");
  EXPECT_EQ(set("../X.zip", "nobody").error(), "Profile not found.");
  options("");
  ASSERT_TRUE(set("Folder Pack"));  // a folder is a pack too
  EXPECT_EQ(options_text(),
            "resourcePacks:[\"vanilla\",\"file/Folder Pack\"]\nincompatibleResourcePacks:[\"file/Folder Pack\"]\n");
  mark_running();
  EXPECT_EQ(set("../X.zip").error(), "Close the game before changing its texture packs.");
  app->launch()->running_games.lock()->clear();
  app->state()->busy.lock()->emplace(id, BusyWith::PackInstall);
  EXPECT_EQ(set("X.zip").error(), "Wait until the profile has finished installing.");
  // The shell refuses a missing or ill-typed switch before the body runs.
  EXPECT_TRUE(call("packs_set_active", {{"file", "X.zip"}, {"active", "yes"}})
                  .error()
                  .starts_with("invalid args `active` for command `packs_set_active`"));
}

TEST_F(PackOptions, RenameAndRemove) {
  // Without a file neither edit creates one.
  ASSERT_TRUE(rename_pack_in_options(instance, "A.zip", "B.zip"));
  ASSERT_TRUE(remove_pack_from_options(instance, "A.zip"));
  EXPECT_FALSE(fs::exists(instance / "options.txt"));

  options("resourcePacks:[\"vanilla\",\"file/A.zip\",\"file/A.zip\"]\r\nmisc:1");
  ASSERT_TRUE(rename_pack_in_options(instance, "A.zip", "B.zip"));
  EXPECT_EQ(options_text(),
            "resourcePacks:[\"vanilla\",\"file/B.zip\",\"file/B.zip\"]\r\nmisc:1\nincompatibleResourcePacks:[]\n");

  // Removing a name that is in neither list leaves the file byte for byte.
  const std::string untouched = "resourcePacks: [\"vanilla\", \"file/B.zip\"]\r\nincompatibleResourcePacks:bad\r\nx";
  options(untouched);
  ASSERT_TRUE(remove_pack_from_options(instance, "Other.zip"));
  EXPECT_EQ(options_text(), untouched);
  ASSERT_TRUE(remove_pack_from_options(instance, "B.zip"));
  EXPECT_EQ(options_text(), "resourcePacks:[\"vanilla\"]\r\nincompatibleResourcePacks:bad\r\nx\n");
}

}  // namespace
