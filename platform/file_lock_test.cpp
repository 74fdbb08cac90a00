/*
 * Checks FileLock against real files in a temporary folder named by the process id, which each
 * test makes in SetUp and removes in TearDown. The tests take the lock through TryTake, then try
 * it again from this process, from a forked child, after a spawned program was started, and
 * through a symbolic link.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/process.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("file-lock-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path() const { return (dir_ / "app.lock").string(); }

  fs::path dir_;
};

TEST_F(FileLockTest, OneHolderAtATimeInThisProcessAndOthers) {
  auto first = FileLock::TryTake(Path());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(fs::status(Path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  auto second = FileLock::TryTake(Path());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), std::errc::resource_unavailable_try_again);
  EXPECT_TRUE(FileLock::TryTake((dir_ / "other.lock").string()).has_value());

  const pid_t pid = ::fork();
  // Exit code 0 means the child was refused. _exit runs no destructors, so the child's copy of
  // `first` is never destroyed there.
  if (pid == 0) ::_exit(FileLock::TryTake(Path()).has_value() ? 1 : 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process sees it held";

  first->reset();
  EXPECT_TRUE(FileLock::TryTake(Path()).has_value());
}

TEST_F(FileLockTest, AProgramTheHolderStartedDoesNotKeepIt) {
  auto held = FileLock::TryTake(Path());
  ASSERT_TRUE(held.has_value());
  SpawnOptions o;
  // Must still be running when the lock is retaken, or the test would prove nothing.
  o.program = "sleep";
  o.args = {"60"};
  auto child = Spawn(o);
  ASSERT_TRUE(child.has_value());
  held->reset();
  EXPECT_TRUE(FileLock::TryTake(Path()).has_value());
  Kill(child->pid, Signal::kKill);
  (void)Wait(child->pid);
}

TEST_F(FileLockTest, ALinkInThePlaceOfTheFileIsRefused) {
  // The link dangles, so following it with a creating open would make "elsewhere".
  fs::create_symlink(dir_ / "elsewhere", Path());
  auto lock = FileLock::TryTake(Path());
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

}  // namespace
}  // namespace platform
