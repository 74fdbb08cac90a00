#include "platform/durable_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/fault_injection.h"
#include "platform/file_test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class DurableWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    dir_ = fs::temp_directory_path() / ("durable_write_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    FailNothing();
    fs::remove_all(dir_);
  }
  static void FailNothing() {
    for (const char* name : {"CORVANE_FAULT_ROOTS", "CORVANE_FAULT_AT", "CORVANE_FAULT_ERROR"}) {
      ::unsetenv(name);
    }
    ReloadFaultInjectionForTests();
  }
  void FailCall(int n) {
    ::setenv("CORVANE_FAULT_ROOTS", dir_.c_str(), 1);
    ::setenv("CORVANE_FAULT_AT", std::to_string(n).c_str(), 1);
    ::setenv("CORVANE_FAULT_ERROR", "EIO", 1);
    ReloadFaultInjectionForTests();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static mode_t ModeOf(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  size_t Entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
};

TEST_F(DurableWriteTest, ReplacesTheWholeFileAndKeepsItsMode) {
  const std::string p = Path("status.json");
  ASSERT_FALSE(WriteFileDurably(p, "first", 0640));
  EXPECT_EQ(FileBytes(p), "first");
  EXPECT_EQ(ModeOf(p), 0640u);
  ASSERT_EQ(::chmod(p.c_str(), 0604), 0);
  ASSERT_FALSE(WriteFileDurably(p, "second, longer than the first", 0600));
  EXPECT_EQ(FileBytes(p), "second, longer than the first");
  EXPECT_EQ(ModeOf(p), 0604u);
  EXPECT_EQ(Entries(), 1u);  // no temporary file beside it
}

// Whichever call of the write fails, the file keeps its old bytes, the error is reported and
// nothing is left beside it; once no call fails the new bytes are there.
TEST_F(DurableWriteTest, AFailedCallLeavesTheOldFileAndReportsTheError) {
  if (!kFaultSeam) GTEST_SKIP() << "a build without the fault seam";
  const std::string p = Path("updater.ini");
  ASSERT_FALSE(WriteFileDurably(p, "old", 0644));
  bool reached_end = false;
  for (int n = 1; n < 50 && !reached_end; ++n) {
    FailCall(n);
    std::error_code err = WriteFileDurably(p, "new", 0644);
    if (!err) {
      reached_end = true;  // fewer than n counted calls: none failed
      EXPECT_EQ(FileBytes(p), "new");
      break;
    }
    // The last calls (the rename's folder flush) may fail after the new name is in place;
    // either way the error is reported and the file is whole.
    const std::string now = FileBytes(p);
    EXPECT_TRUE(now == "old" || now == "new") << "call " << n << ": " << now;
    EXPECT_EQ(Entries(), 1u) << "call " << n;
    FailNothing();
    ASSERT_FALSE(WriteFileDurably(p, "old", 0644));
  }
  EXPECT_TRUE(reached_end);
}

TEST_F(DurableWriteTest, TreeSyncReportsAFailedFlush) {
  if (!kFaultSeam) GTEST_SKIP() << "a build without the fault seam";
  auto tree = DurableTree::Begin(Path("dist_new/assets"));  // not made yet
  ASSERT_TRUE(tree) << tree.error().message();
  fs::create_directories(dir_ / "dist_new" / "assets");
  std::ofstream(dir_ / "dist_new" / "assets" / "a.js") << "x";
  EXPECT_FALSE(tree->Sync());
  FailCall(1);
  EXPECT_EQ(tree->Sync(), std::errc::io_error);
  DurableTree none;
  EXPECT_EQ(none.Sync(), std::errc::bad_file_descriptor);
}

}  // namespace
}  // namespace platform
