// Natives extraction: what is skipped, where files land, what is kept, what is extracted again,
// and failures.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(Natives, EarlierArchivesWinAndWholeFilesStay) {
  auto first = archive("1.jar", {{"x/lib.so", "first"}});
  auto second = archive("2.jar", {{"lib.so", "second"}, {"other.so", "other"}});
  ASSERT_TRUE(extract_natives(out, {first, second}));
  EXPECT_EQ(slurp(out / "lib.so"), "first");
  EXPECT_EQ(slurp(out / "other.so"), "other");
  // A later launch finds both whole and leaves the files themselves in place.
  auto lib = inode(out / "lib.so"), other = inode(out / "other.so");
  ASSERT_TRUE(extract_natives(out, {first, second}));
  EXPECT_EQ(inode(out / "lib.so"), lib);
  EXPECT_EQ(inode(out / "other.so"), other);
  EXPECT_EQ(slurp(out / "lib.so"), "first");
}

TEST_F(Natives, DamagedFilesAreExtractedAgainAndOthersLeftAlone) {
  std::string bytes(100000, 'n');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i * 7 % 26);
  auto a = archive("a.jar", {{"libcut.so", bytes}, {"libflip.so", bytes}, {"liblink.so", bytes}});
  put(out / "libcut.so", bytes.substr(0, 4096));  // an extraction that stopped half-way
  std::string flipped = bytes;
  flipped[5000] = 'Z';  // the right size, the wrong bytes
  put(out / "libflip.so", flipped);
  put(tmp.path() / "outside.so", "outside");
  fs::create_symlink(tmp.path() / "outside.so", out / "liblink.so");

  ASSERT_TRUE(extract_natives(out, {a}));
  EXPECT_EQ(slurp(out / "libcut.so"), bytes);
  EXPECT_EQ(slurp(out / "libflip.so"), bytes);
  // What is not a file of ours is neither replaced nor written through.
  EXPECT_TRUE(fs::is_symlink(out / "liblink.so"));
  EXPECT_EQ(slurp(tmp.path() / "outside.so"), "outside");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"libcut.so", "libflip.so", "liblink.so"}));
}

TEST_F(Natives, AFailedWriteLeavesNoFileBehind) {
  std::string bytes(200000, 'x');
  auto a = archive("a.jar", {{"libbig.so", bytes}});
  // In a child whose files may not grow past 64 KiB, the write fails half-way.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = extract_natives(out, {a});
    ::_exit(!r && r.error().kind == ErrorKind::Io ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the extraction did not fail with a file error";
  EXPECT_TRUE(listing(out).empty());
  // The next launch extracts it whole.
  ASSERT_TRUE(extract_natives(out, {a}));
  EXPECT_EQ(slurp(out / "libbig.so"), bytes);
  EXPECT_EQ(listing(out), std::vector<std::string>{"libbig.so"});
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
