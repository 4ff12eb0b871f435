// Start-up on a disk that is full: no write where nothing changed, a clear error where a
// write is needed, and no empty ".tmp" left behind.
#include <gtest/gtest.h>

#include "app/startup.hpp"
#include "core/app_state.hpp"
#include "core/profiles.hpp"
#include "core/store.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"
#include "support/tmpfs.hpp"

using namespace qv;
namespace fs = std::filesystem;

class DiskFull : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qvtest::SmallDisk::can_mount()) GTEST_SKIP() << qvtest::SmallDisk::skip_reason();
    ASSERT_NO_FATAL_FAILURE(disk.mount(app.data_dir(), 256 * 1024));
  }
  fs::path profiles() const { return app.data_dir() / "profiles.json"; }

  qvtest::TestApp app;
  qvtest::SmallDisk disk;
};

TEST_F(DiskFull, StartWithUnchangedStoresWritesNothingAndStarts) {
  ProfileStore store;
  ensure_default_profile(store);
  ASSERT_TRUE(write_profile_store(profiles(), store));
  const std::string before = qvtest::slurp(profiles());
  qvtest::SmallDisk::fill(app.data_dir());
  auto r = app.setup();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(qvtest::slurp(profiles()), before);
  EXPECT_FALSE(fs::exists(profiles().string() + ".tmp"));
  EXPECT_EQ(app.state()->profiles.copy().profiles.at(0).id, store.profiles.at(0).id);
}

TEST_F(DiskFull, FirstWriteThatNeedsSpaceNamesTheFileAndLeavesNoTmp) {
  qvtest::SmallDisk::fill(app.data_dir());
  auto r = app.setup();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "File error: No space left on device (os error 28) while writing " + profiles().string());
  EXPECT_EQ(fatal_setup_text(r.error()),
            "error while running Quorvane Launcher: Failed to setup app: " + r.error().display());
  EXPECT_FALSE(fs::exists(profiles()));
  EXPECT_FALSE(fs::exists(profiles().string() + ".tmp"));
}
