// Installs against a mirror that misbehaves: endless and dripping bodies, redirects through a
// host that is not loopback, documents too large to hold.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <filesystem>

#include "core/crypto.hpp"
#include "install/fake_mirror.hpp"
#include "install/install.hpp"
#include "install/libraries.hpp"
#include "install/version.hpp"
#include "net/downloader.hpp"
#include "net/http.hpp"
#include "support/test_app.hpp"
#include "support/tmpfs.hpp"

namespace {

namespace fs = std::filesystem;
using qvtest::FakeMirror;
using qvtest::InstallRun;

class HostileMirror : public ::testing::Test {
 protected:
  fs::path data() const { return tmp.path() / "data"; }

  // version, libraries and assets, in order, stopping at the first failure.
  qv::Result<std::string> install(InstallRun& run) {
    auto ctx = run.context();
    auto sources = qv::stage_version(ctx);
    if (!sources) return qv::fail(sources.error());
    auto libs = qv::stage_libraries(ctx, *sources);
    if (!libs) return qv::fail(libs.error());
    return qv::stage_assets(ctx, libs->merged);
  }

  std::string manifest_url() const { return mirror.server.url() + mirror.manifest_path(); }

  qvtest::TempDir tmp;
  FakeMirror mirror;
};

TEST_F(HostileMirror, EndlessBodyForAnAssetStopsAtItsDeclaredSizeAndLeavesNoPartFile) {
  const qvtest::MirrorFile* object = nullptr;
  for (const auto& f : mirror.files)
    if (f.dest.starts_with("shared/assets/objects/")) object = &f;
  ASSERT_TRUE(object);
  qvtest::serve_endless(mirror.server, object->url_path);
  InstallRun run(data(), mirror);
  auto r = install(run);
  ASSERT_FALSE(r);
  const std::string url = mirror.server.url() + object->url_path;
  EXPECT_EQ(r.error().display(), "Download is larger than expected: " + url + " sent more than " +
                                     std::to_string(object->bytes.size()) + " bytes. (" + url + ")");
  EXPECT_FALSE(fs::exists(data() / object->dest));
  EXPECT_FALSE(fs::exists(data() / (object->dest + ".part")));
}

TEST_F(HostileMirror, DocumentThatDripsFailsLikeAReadTimeOut) {
  // 20 bytes a second for 20 s: always below the floor of 1 KiB/s, never silent long enough
  // for a plain read time-out. The floor is measured over the read time-out, 2 s here.
  qvtest::serve_drip(mirror.server, mirror.manifest_path(), 2, std::chrono::milliseconds(100), 400);
  InstallRun run(data(), mirror);
  qv::HttpOptions options;
  options.read_timeout = std::chrono::seconds(2);
  run.snapshot.http = std::make_shared<const qv::HttpClient>(qv::HttpClient::create(options).value());
  auto r = qv::stage_version(run.context());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Network error: error sending request for url (" + manifest_url() +
                                     "): fewer than 1024 bytes a second arrived for 2 s");
}

TEST_F(HostileMirror, RedirectThroughAHostThatIsNotLoopbackIsRefusedBeforeItIsAsked) {
  const std::string address = qvtest::non_loopback_address();
  ASSERT_FALSE(address.empty()) << "this test needs an IPv4 address of this machine that is not loopback";
  qvtest::FakeServer outside(address);
  // mirror -> outside (clear text, not loopback) -> back to the mirror's real manifest.
  qvtest::serve_redirect(outside, "/hop", mirror.server.url() + "/real-manifest");
  mirror.server.serve("/real-manifest", mirror.manifest.dump());
  qvtest::serve_redirect(mirror.server, mirror.manifest_path(), outside.url() + "/hop");

  InstallRun run(data(), mirror);
  auto r = qv::stage_version(run.context());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Network error: error sending request for url (" + manifest_url() +
                                     "): redirected to an address that is not https");
  EXPECT_TRUE(outside.requests().empty());
  EXPECT_EQ(mirror.server.count("/real-manifest"), 0u);

  // A chain that stays on loopback is followed.
  qvtest::serve_redirect(mirror.server, mirror.manifest_path(), "/real-manifest");
  auto followed = qv::stage_version(run.context());
  EXPECT_TRUE(followed) << followed.error().display();
  EXPECT_EQ(mirror.server.count("/real-manifest"), 1u);
}

TEST_F(HostileMirror, DocumentLargerThanTheCapFailsBeforeItIsHeld) {
  const std::size_t size = qv::kMaxJsonBytes + 1025;  // odd: the array closes properly
  qvtest::serve_huge_document(mirror.server, mirror.manifest_path(), size);
  InstallRun run(data(), mirror);
  auto r = qv::stage_version(run.context());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Network error: error sending request for url (" + manifest_url() +
                                     "): the response is larger than 64 MiB");
}

TEST_F(HostileMirror, FullDiskFailsTheDownloadAndGivesTheSpaceBack) {
  if (!qvtest::SmallDisk::can_mount()) GTEST_SKIP() << qvtest::SmallDisk::skip_reason();
  qvtest::SmallDisk disk;
  const fs::path shared = data() / "shared";
  ASSERT_NO_FATAL_FAILURE(disk.mount(shared, 512 * 1024));
  const std::string bytes = qvtest::generated_bytes("too big for the disk", 1024 * 1024);
  mirror.server.serve("/big.jar", bytes);
  qv::DownloadTask task{mirror.server.url() + "/big.jar", shared / "big.jar", qv::sha1_hex(bytes), bytes.size()};
  auto r = qv::download_file(qv::HttpClient::create().value(), task);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "File error: No space left on device (os error 28)");
  EXPECT_FALSE(fs::exists(task.path));
  EXPECT_FALSE(fs::exists(task.path.string() + ".part"));
  struct statvfs st {};
  ASSERT_EQ(::statvfs(shared.c_str(), &st), 0);
  EXPECT_EQ(st.f_bfree, st.f_blocks);  // nothing of the failed download stays
}

}  // namespace
