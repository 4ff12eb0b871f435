// A mod or a resource pack reaches the disk before it takes its name: after a power cut the
// name holds the whole file or nothing, since no install checks a catalogue file again. Game
// files keep the cheaper rule (their size and hash are checked at every install).
//
// This program traces the file calls of the launcher's code in it: its own fdatasync, fsync
// and rename stand in front of the C library's and record what they were called with.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "net/downloader.hpp"
#include "packs_fixture.hpp"

// Versions are written with designated initializers that name only what each case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

struct Call {
  std::string what;  // "sync" or "rename"
  std::string path;  // the synced file, or the rename's source
  std::string to;
};

std::mutex trace_mutex;
std::vector<Call> trace;

void record(Call call) {
  std::lock_guard lk(trace_mutex);
  trace.push_back(std::move(call));
}

std::string path_of(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  ssize_t n = ::readlink(link, target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fdatasync(int fd) {
  record({"sync", path_of(fd), ""});
  static auto real = next<int (*)(int)>("fdatasync");
  return real(fd);
}

extern "C" int fsync(int fd) {
  record({"sync", path_of(fd), ""});
  static auto real = next<int (*)(int)>("fsync");
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  record({"rename", from, to});
  static auto real = next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

namespace {

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

class DurableFiles : public PacksTest {
 protected:
  DurableFiles() { clear(); }
  static void clear() {
    std::lock_guard lk(trace_mutex);
    trace.clear();
  }
  // Whether the ".part" file that became `dest` was synced before its rename; fails the test
  // when no such rename was seen.
  static bool synced_before_rename(const fs::path& dest) {
    const std::string part = dest.string() + ".part";
    std::lock_guard lk(trace_mutex);
    bool synced = false;
    for (const Call& c : trace) {
      if (c.what == "sync" && c.path == part) synced = true;
      if (c.what == "rename" && c.path == part && c.to == dest.string()) return synced;
    }
    ADD_FAILURE() << "no rename of " << part;
    return false;
  }
};

TEST_F(DurableFiles, ModsAndPacksAreOnTheDiskBeforeTheirRenameGameFilesAreNot) {
  // The catalogue gives size and hash for both, as Modrinth does.
  modrinth.add_project("MODA", "Alpha", {{.id = "a1", .filename = "alpha.jar", .content = "alpha bytes"}});
  modrinth.add_pack_project("PACK", "Pack",
                            {{.id = "p1", .game_versions = {"1.21.4"}, .files = {{"pack.zip", "pack bytes"}}}});
  ASSERT_TRUE(call("mods_install", {{"projectId", "MODA"}}));
  ASSERT_TRUE(call("packs_install", {{"projectId", "PACK"}}));
  EXPECT_TRUE(synced_before_rename(mods / "alpha.jar"));
  EXPECT_TRUE(synced_before_rename(packs / "pack.zip"));

  // A game file with both a size and a hash goes into place without waiting for the disk.
  server.serve("/game/file.bin", "game bytes");
  const fs::path game_file = app->data_dir() / "shared" / "libraries" / "file.bin";
  fs::create_directories(game_file.parent_path());
  DownloadTask task{server.url() + "/game/file.bin", game_file, sha1_hex("game bytes"), 10};
  ASSERT_TRUE(download_file(*app->state()->http, task));
  EXPECT_FALSE(synced_before_rename(game_file));
}

}  // namespace
