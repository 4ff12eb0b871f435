#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "core/accounts.hpp"
#include "core/profiles.hpp"
#include "core/settings.hpp"
#include "core/store.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

using namespace qv;
namespace fs = std::filesystem;

namespace {
std::vector<fs::path> quarantined(const fs::path& dir, const std::string& name) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(name + ".corrupt-")) out.push_back(e.path());
  return out;
}
}  // namespace

TEST(StoreWrite, PrettyTwoSpaceNoTrailingNewlineAndNoTmpLeft) {
  qvtest::TempDir dir;
  fs::path p = dir.path() / "nested" / "accounts.json";  // the folder is created first
  AccountStore s;
  s.accounts.push_back({"u1", "Näme", std::nullopt});
  ASSERT_TRUE(write_store(p, serialize_account_store(s)));
  EXPECT_EQ(qvtest::slurp(p),
            "{\n  \"accounts\": [\n    {\n      \"uuid\": \"u1\",\n      \"name\": \"Näme\",\n      \"xuid\": null\n"
            "    }\n  ],\n  \"active\": null\n}");
  EXPECT_FALSE(fs::exists(p.string() + ".tmp"));
  ASSERT_TRUE(write_store(p, serialize_account_store(AccountStore{})));
  EXPECT_EQ(qvtest::slurp(p), "{\n  \"accounts\": [],\n  \"active\": null\n}");
}

TEST(StoreWrite, FailureKeepsOldFileAndReportsFileError) {
  qvtest::TempDir dir;
  fs::path p = dir.path() / "settings.json";
  qvtest::put(p, "{\"accent\": \"blue\"}");
  fs::create_directory(p.string() + ".tmp");  // the temporary file cannot be created
  auto r = write_settings(p, default_settings());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  EXPECT_TRUE(r.error().display().starts_with("File error: ")) << r.error().display();
  EXPECT_EQ(qvtest::slurp(p), "{\"accent\": \"blue\"}");
}

TEST(StoreRead, DamagedFilesAreMovedAsideWithStamp) {
  struct Case {
    const char* why;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"white space", "  \n\t "},
      {"cut off", "{\"javaPath\": \"x"},
      {"wrong type", "{\"accent\": 5}"},
      {"null for text", "{\"javaPath\": null}"},
      {"duplicate key", "{\"accent\": \"blue\", \"accent\": \"rose\"}"},
      {"trailing text", "{} x"},
      {"not an object", "[]"},
      {"unknown launch behaviour", "{\"launchBehavior\": \"minimize\"}"},
      {"nested deeper than the limit", "{\"accent\": " + std::string(600, '[') + std::string(600, ']') + "}"},
  };
  for (const auto& c : cases) {
    qvtest::TempDir dir;
    fs::path p = dir.path() / "settings.json";
    qvtest::put(p, c.text);
    EXPECT_FALSE(load_settings_file(p)) << c.why;
    EXPECT_FALSE(fs::exists(p)) << c.why;
    auto q = quarantined(dir.path(), "settings.json");
    ASSERT_EQ(q.size(), 1u) << c.why;
    std::string name = q[0].filename().string();
    std::string stamp = name.substr(std::string("settings.json.corrupt-").size());
    ASSERT_EQ(stamp.size(), 15u) << name;
    for (std::size_t i = 0; i < stamp.size(); ++i)
      EXPECT_TRUE(i == 8 ? stamp[i] == '-' : std::isdigit(static_cast<unsigned char>(stamp[i]))) << name;
    EXPECT_EQ(qvtest::slurp(q[0]), c.text) << c.why;
  }
}

TEST(StoreRead, MissingOrUnreadableGivesNothingAndMovesNothing) {
  qvtest::TempDir dir;
  EXPECT_FALSE(load_settings_file(dir.path() / "settings.json"));
  EXPECT_TRUE(quarantined(dir.path(), "settings.json").empty());
  fs::create_directory(dir.path() / "settings.json");  // a folder in its place
  EXPECT_FALSE(load_settings_file(dir.path() / "settings.json"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "settings.json"));
  EXPECT_TRUE(quarantined(dir.path(), "settings.json").empty());
}

TEST(StoreRead, UnreadableAccountsFileIsMovedAsideSoNoSaveReplacesIt) {
  qvtest::TempDir dir;
  fs::create_directory(dir.path() / "accounts.json");  // there, but not readable as a file
  EXPECT_FALSE(load_account_store(dir.path() / "accounts.json"));
  EXPECT_FALSE(fs::exists(dir.path() / "accounts.json"));
  auto q = quarantined(dir.path(), "accounts.json");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_TRUE(fs::is_directory(q[0]));
  EXPECT_FALSE(load_account_store(dir.path() / "accounts.json"));  // missing now: nothing moves
  EXPECT_EQ(quarantined(dir.path(), "accounts.json").size(), 1u);
}

TEST(StoreRead, UnknownKeysAreSkippedAndLeadingWhiteSpaceAccepted) {
  qvtest::TempDir dir;
  fs::path p = dir.path() / "accounts.json";
  qvtest::put(p,
              " \r\n{\"extra\": {\"deep\": [1, 2]}, \"accounts\": [{\"uuid\": \"a\", \"name\": \"A\", \"more\": 1}],"
              " \"active\": \"a\"}\n ");
  auto s = load_account_store(p);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->accounts.size(), 1u);
  EXPECT_EQ(s->accounts[0].name, "A");
  EXPECT_FALSE(s->accounts[0].xuid);
  EXPECT_EQ(s->active, "a");
}

TEST(ProfileStoreFormat, RequiredKeysAndOptionalNulls) {
  const std::string good_profile =
      R"({"id":"p1","name":"N","icon":"violet","mcVersion":"1.21","loaderVersion":"0.1","fabricApiVersion":"0.2",)"
      R"("memoryMb":4096,"jvmArgs":"","width":null,"height":null,"fullscreen":false,"createdAt":"t","installed":true})";
  auto ok = parse_strict(R"({"profiles":[)" + good_profile + R"(],"selected":null,"other":1})");
  ASSERT_TRUE(ok);
  auto store = read_profile_store(*ok);
  ASSERT_EQ(store.profiles.size(), 1u);
  EXPECT_FALSE(store.profiles[0].input.width);
  EXPECT_FALSE(store.profiles[0].lastPlayed);
  EXPECT_FALSE(store.selected);
  // Written back: all fifteen keys in order, absent values as null, unknown keys gone.
  Json out = serialize_profile_store(store);
  std::vector<std::string> keys;
  for (auto& [k, v] : out["profiles"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "icon", "mcVersion", "loaderVersion", "fabricApiVersion",
                                            "memoryMb", "jvmArgs", "width", "height", "fullscreen", "createdAt",
                                            "lastPlayed", "quorvaneVersion", "installed"}));
  EXPECT_FALSE(out.contains("other"));

  for (const char* key : {"fullscreen", "id", "createdAt", "installed", "memoryMb"}) {
    Json broken = Json::parse(good_profile);
    broken.erase(key);
    Json doc = {{"profiles", Json::array({broken})}};
    EXPECT_THROW(read_profile_store(doc), JsonReadError) << key;
  }
  Json negative = Json::parse(good_profile);
  negative["memoryMb"] = -1;
  EXPECT_THROW(read_profile_store(Json{{"profiles", Json::array({negative})}}), JsonReadError);
  Json big = Json::parse(good_profile);
  big["width"] = 4294967296ULL;
  EXPECT_THROW(read_profile_store(Json{{"profiles", Json::array({big})}}), JsonReadError);
}

TEST(StoreRead, DamagesWithinOneSecondKeepEveryCopy) {
  qvtest::TempDir dir;
  fs::path p = dir.path() / "accounts.json";
  // A copy already under this second's name, as an earlier damage would have left it.
  qvtest::put(quarantine_path(p), "earlier");
  std::vector<std::string> expected = {"earlier"};
  for (std::string bad : {"bad 1", "bad 2", "bad 3"}) {
    qvtest::put(p, bad);
    EXPECT_FALSE(load_account_store(p));
    expected.push_back(bad);
  }
  std::vector<std::string> kept;
  for (const auto& q : quarantined(dir.path(), "accounts.json")) kept.push_back(qvtest::slurp(q));
  std::sort(kept.begin(), kept.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected);
}

TEST(StoreRead, StoreLargerThanTheCapIsMovedAsideUnread) {
  struct Case {
    const char* name;
    bool (*read)(const fs::path&);
  };
  const Case cases[] = {
      {"settings.json", [](const fs::path& p) { return load_settings_file(p).has_value(); }},
      {"profiles.json", [](const fs::path& p) { return load_profile_store(p).has_value(); }},
      {"accounts.json", [](const fs::path& p) { return load_account_store(p).has_value(); }},
  };
  for (const auto& c : cases) {
    qvtest::TempDir dir;
    fs::path p = dir.path() / c.name;
    { std::ofstream(p) << "{}"; }
    fs::resize_file(p, kMaxStoreBytes + 1);  // sparse: costs no disk
    EXPECT_FALSE(c.read(p)) << c.name;
    EXPECT_FALSE(fs::exists(p)) << c.name;
    EXPECT_EQ(quarantined(dir.path(), c.name).size(), 1u) << c.name;
  }
}

TEST(StoreRead, FileBytesStopAtTheirCap) {
  qvtest::TempDir dir;
  fs::path p = dir.path() / "f";
  qvtest::put(p, "0123456789");
  EXPECT_EQ(read_file_bytes(p, 10), "0123456789");
  EXPECT_FALSE(read_file_bytes(p, 9));
  qvtest::put(p, "");
  EXPECT_EQ(read_file_bytes(p, 0), "");
  EXPECT_FALSE(read_file_bytes(dir.path(), 100));  // a folder
  EXPECT_FALSE(read_file_bytes(dir.path() / "missing", 100));
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);  // no writer: an open that waits would hang
  EXPECT_FALSE(read_file_bytes(dir.path() / "pipe", 100));
}

// A save never writes through whatever was planted at "<store>.tmp": the file outside keeps
// its bytes, a dangling link's target is not created, and the save itself succeeds.
TEST(StoreWrite, PlantedTmpNamesAreNeverWrittenThrough) {
  enum class Plant { Symlink, DanglingSymlink, HardLink, LeftoverFile };
  struct Case {
    const char* store;
    Plant plant;
    std::optional<fs::perms> mode;  // through replace_file with a mode, as private files are written
  };
  const Case cases[] = {
      {"settings.json", Plant::Symlink, std::nullopt},
      {"profiles.json", Plant::Symlink, std::nullopt},
      {"accounts.json", Plant::Symlink, std::nullopt},
      {"accounts.json", Plant::DanglingSymlink, std::nullopt},
      {"profiles.json", Plant::HardLink, std::nullopt},
      {"settings.json", Plant::LeftoverFile, std::nullopt},
      {"secret.json", Plant::Symlink, fs::perms::owner_read | fs::perms::owner_write},
      {"secret.json", Plant::HardLink, fs::perms::owner_read | fs::perms::owner_write},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.store) + " plant " + std::to_string(static_cast<int>(c.plant)));
    qvtest::TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path outside = dir.path() / "outside" / "precious.txt";
    qvtest::put(outside, "keep me");
    fs::create_directories(data);
    fs::path store = data / c.store;
    fs::path tmp = store.string() + ".tmp";
    switch (c.plant) {
      case Plant::Symlink:
        fs::create_symlink(outside, tmp);
        break;
      case Plant::DanglingSymlink:
        fs::create_symlink(dir.path() / "outside" / "new.txt", tmp);
        break;
      case Plant::HardLink:
        fs::create_hard_link(outside, tmp);
        break;
      case Plant::LeftoverFile:
        qvtest::put(tmp, "half a save");
        break;
    }
    const Json value = {{"written", true}};
    const Status saved = c.mode ? replace_file(store, "{\"written\":true}", c.mode) : write_store(store, value);
    ASSERT_TRUE(saved);
    EXPECT_EQ(qvtest::slurp(outside), "keep me");
    EXPECT_FALSE(fs::exists(dir.path() / "outside" / "new.txt"));
    EXPECT_EQ(fs::hard_link_count(outside), 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
    EXPECT_FALSE(fs::is_symlink(store));
    EXPECT_EQ(parse_strict_value(qvtest::slurp(store)).value(), value);
    if (c.mode) {
      EXPECT_EQ(fs::status(store).permissions() & fs::perms::all, *c.mode);
    }
  }
}

TEST(StoreWrite, OnlyAChangedStoreIsWritten) {
  qvtest::TempDir dir;
  fs::path p = dir.path() / "settings.json";
  ASSERT_TRUE(write_store_if_changed(p, serialize_settings(default_settings())));
  const auto first = fs::last_write_time(p);
  const std::string text = qvtest::slurp(p);
  fs::last_write_time(p, first - std::chrono::hours(1));  // any rewrite would move it forward
  ASSERT_TRUE(write_store_if_changed(p, serialize_settings(default_settings())));
  EXPECT_EQ(fs::last_write_time(p), first - std::chrono::hours(1));
  Settings changed = default_settings();
  changed.accent = "rose";
  ASSERT_TRUE(write_store_if_changed(p, serialize_settings(changed)));
  EXPECT_NE(qvtest::slurp(p), text);
}
