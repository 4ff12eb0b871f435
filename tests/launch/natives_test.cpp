// Natives extraction: what is skipped, where files land, what is never replaced, and failures.
#include <gtest/gtest.h>

#include <fstream>

#include "launch/natives.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"
#include "zip_fixture.hpp"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

class Natives : public ::testing::Test {
 protected:
  fs::path archive(const std::string& name, const std::vector<ZipEntry>& entries) {
    fs::path p = tmp.path() / name;
    EXPECT_TRUE(write_zip(p, entries));
    return p;
  }
  TempDir tmp;
  fs::path out = [this] {
    fs::create_directories(tmp.path() / "natives");
    return tmp.path() / "natives";
  }();
};

TEST_F(Natives, FlattensFilesAndSkipsFoldersManifestsAndEscapes) {
  auto a = archive("a.jar", {{"linux/", ""},
                             {"linux/x64/liblwjgl.so", "LIB"},
                             {"META-INF/MANIFEST.MF", "M"},
                             {"META-INF/x/libhidden.so", "H"},
                             {"META-INFO/libkept.so", "K"},
                             {"../evil.so", "E"},
                             {"a/../../evil2.so", "E"},
                             {"a/../back.so", "B"},
                             {"./b/./dot.so", "D"},
                             {"/abs.so", "A"},
                             {"C:/drive.so", "C"},
                             {"win\\dir\\libwin.dll", "W", true}});
  ASSERT_TRUE(extract_natives(out, {a}));
  EXPECT_EQ(listing(out), (std::vector<std::string>{"back.so", "dot.so", "libkept.so", "liblwjgl.so", "libwin.dll"}));
  EXPECT_EQ(slurp(out / "liblwjgl.so"), "LIB");
  EXPECT_EQ(slurp(out / "libwin.dll"), "W");
  EXPECT_FALSE(fs::exists(tmp.path() / "evil.so"));
}

TEST_F(Natives, EarlierArchivesAndEarlierLaunchesWin) {
  auto first = archive("1.jar", {{"x/lib.so", "first"}});
  auto second = archive("2.jar", {{"lib.so", "second"}, {"other.so", "other"}});
  { std::ofstream(out / "other.so") << "from an earlier launch"; }
  ASSERT_TRUE(extract_natives(out, {first, second}));
  EXPECT_EQ(slurp(out / "lib.so"), "first");
  EXPECT_EQ(slurp(out / "other.so"), "from an earlier launch");
}

TEST_F(Natives, FailuresNameTheirKind) {
  auto missing = extract_natives(out, {tmp.path() / "missing.jar"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::Io);

  { std::ofstream(tmp.path() / "not.jar") << "not a zip archive at all"; }
  auto notzip = extract_natives(out, {tmp.path() / "not.jar"});
  ASSERT_FALSE(notzip);
  EXPECT_EQ(notzip.error().kind, ErrorKind::Zip);
  EXPECT_TRUE(notzip.error().display().starts_with("Archive error: ")) << notzip.error().display();

  // A stored entry whose bytes were changed after the archive was written.
  std::string payload = "NATIVE-LIBRARY-BYTES";
  auto bad = archive("crc.jar", {{"libcrc.so", payload, true}});
  std::string bytes = slurp(bad);
  auto at = bytes.find(payload);
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';
  { std::ofstream(bad, std::ios::binary | std::ios::trunc) << bytes; }
  auto crc = extract_natives(out, {bad});
  ASSERT_FALSE(crc);
  EXPECT_EQ(crc.error().display(), "File error: Invalid checksum");
  EXPECT_FALSE(fs::exists(out / "libcrc.so"));
}

}  // namespace
