#include "platform/background_flush.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/durable_write.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A write-back error that only the background flush met is not lost: the next flush that counts
// reports it (as syncfs on a descriptor opened after the error would not), once.
TEST(BackgroundFlushTest, AnErrorItMetIsReportedByTheNextFlushThatCounts) {
  if (!kFaultSeam) GTEST_SKIP() << "a build without the fault seam";
  const fs::path dir =
      fs::temp_directory_path() / ("background_flush_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("CORVANE_FAULT_ROOTS", dir.c_str(), 1);
  ::setenv("CORVANE_FAULT_CALL", "background syncfs", 1);
  ::setenv("CORVANE_FAULT_AT", "1", 1);
  ::setenv("CORVANE_FAULT_ERROR", "EIO", 1);
  ReloadFaultInjectionForTests();

  StartFlushOf(dir.string());
  EXPECT_EQ(SyncFileSystemOf(dir.string()), std::errc::io_error);
  EXPECT_FALSE(SyncFileSystemOf(dir.string()));  // told once

  StartFlushOf(dir.string());  // the second background flush is not failed
  auto tree = DurableTree::Begin(dir.string());
  ASSERT_TRUE(tree);
  EXPECT_FALSE(tree->Sync());

  ::setenv("CORVANE_FAULT_AT", "1", 1);
  ReloadFaultInjectionForTests();
  auto later = DurableTree::Begin(dir.string());
  ASSERT_TRUE(later);
  StartFlushOf(dir.string());
  EXPECT_EQ(later->Sync(), std::errc::io_error);

  for (const char* name :
       {"CORVANE_FAULT_ROOTS", "CORVANE_FAULT_CALL", "CORVANE_FAULT_AT", "CORVANE_FAULT_ERROR"}) {
    ::unsetenv(name);
  }
  ReloadFaultInjectionForTests();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform
