/*
 * Tests run-once entries end to end: a small script is registered, a login is simulated through
 * the desktop launcher, and the script's line in a marker file shows how it was started. The
 * fixture points the configuration folder into a temporary folder, so the user's own autostart
 * entries are not touched. The second test looks only at the files and needs no launcher.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/autostart_test_support.h"
#include "platform/env_test_support.h"
#include "platform/file_test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RunOnceEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test processes running side by side out of each other's folders.
    dir_ = fs::temp_directory_path() / ("autostart_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "config");
    env_.Set("XDG_CONFIG_HOME", (dir_ / "config").string());
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A program at `path` that notes its name and working folder in the marker file.
  void WriteProgram(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // Appends rather than overwrites, so a second start would show as a second line.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s|%s\\n' \"$0\" \"$PWD\" >> '"
                        << (dir_ / "marker").string() << "'\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string WaitForMarker() {
    // Polls for up to 1000 times 10 ms, about ten seconds, since the program may still be running
    // when the launcher returns. On a timeout the result is empty and the caller's comparison
    // fails.
    for (int i = 0; i < 1000 && FileBytes(dir_ / "marker").empty(); ++i)
      std::this_thread::sleep_for(10ms);
    return FileBytes(dir_ / "marker");
  }

  fs::path dir_;
  EnvGuard env_;
};

TEST_F(RunOnceEntry, PathsOfEveryKindStartOnceAndTheEntryGoes) {
  if (!testing::HaveDesktopLauncher()) GTEST_SKIP() << "no desktop-entry launcher";
  // The special characters stand in the folder, the file name or both, so they must survive in the
  // entry's working folder as well as in its command. Each has a meaning to the shell, to the
  // entry format or to its line structure.
  const std::string names[] = {
      "plain/app",
      "two words/my app",
      "quotes \"double\" 'single'/app",
      "dollar $HOME `tick`/app",
      "percent 100% %f %%/app",
      "back\\slash \\n/app",
      "semi;colon & pipe| <>~#*?()/app",
      "tab\there/line\nbreak",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // A line left by the previous round would end WaitForMarker before this program has run.
    fs::remove(dir_ / "marker");
    const fs::path program = dir_ / "apps" / name;
    WriteProgram(program);
    // An error code converts to true on failure, so false means the entry was written.
    ASSERT_FALSE(AddRunOnceEntry("Updater application restart", program.string()));
    const std::string entry = RunOnceEntryPath("Updater application restart");
    EXPECT_EQ(entry,
              (dir_ / "config/autostart/corvane-runonce-Updater_20application_20restart.desktop")
                  .string());
    struct stat st {};
    ASSERT_EQ(::stat(entry.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(testing::LaunchAtLogin(entry)) << FileBytes(entry);
    // The script prints $0 and $PWD: the full program path and the folder it was started in.
    const std::string once = program.string() + "|" + program.parent_path().string() + "\n";
    EXPECT_EQ(WaitForMarker(), once) << FileBytes(entry);
    EXPECT_FALSE(fs::exists(entry));
    // The next login finds no entry: the program ran once.
    EXPECT_FALSE(testing::LaunchAtLogin(entry));
    // Gives a wrongly started program time to write its line before the marker is compared again.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(FileBytes(dir_ / "marker"), once);
  }
  struct stat st {};
  // SetUp makes only the config folder, so the autostart folder comes from the first
  // AddRunOnceEntry.
  ASSERT_EQ(::stat((dir_ / "config/autostart").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the autostart folder made here is the user's only";
}

TEST_F(RunOnceEntry, NamesAreKeptApartAndAnEntryIsReplaced) {
  WriteProgram(dir_ / "first");
  WriteProgram(dir_ / "second");
  ASSERT_FALSE(AddRunOnceEntry("a b", (dir_ / "first").string()));
  // This name is what "a b" looks like once escaped, so the two would share a file if the
  // underscore stayed as it is.
  ASSERT_FALSE(AddRunOnceEntry("a_20b", (dir_ / "first").string()));
  ASSERT_FALSE(AddRunOnceEntry("a b", (dir_ / "second").string()));
  EXPECT_NE(RunOnceEntryPath("a b"), RunOnceEntryPath("a_20b"));
  const std::string replaced = FileBytes(RunOnceEntryPath("a b"));
  EXPECT_NE(replaced.find((dir_ / "second").string()), std::string::npos);
  EXPECT_EQ(replaced.find((dir_ / "first").string()), std::string::npos);
  // Three writes under two names leave two files.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "config/autostart"), {}), 2)
      << "no file is left beside the entries";
  // Without a configuration folder there is nowhere to put an entry.
  env_.Unset("XDG_CONFIG_HOME");
  env_.Unset("HOME");
  EXPECT_EQ(RunOnceEntryPath("x"), "");
  EXPECT_EQ(AddRunOnceEntry("x", "/bin/true"), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace platform
