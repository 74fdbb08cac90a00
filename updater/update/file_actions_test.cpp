/*
 * Runs the file actions and the INI writer against real files, programs and libraries in a scratch
 * folder and checks what they leave on disk. The fixture makes that folder anew for each test and
 * publishes a marker path in the environment; the marker then shows which library exports were
 * really called. Programs are started with wait, since their output is read right afterwards.
 */
#include "updater/update/file_actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/file_test_support.h"
#include "platform/socket_owner.h"
#include "updater/update/ini_items.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;

class FileActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("file_actions_" + std::to_string(platform::SelfPid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("PLUGIN_MARKER", (dir_ / "marker").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PLUGIN_MARKER");
    // Removing the contents needs write and search permission on the folder itself.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(FileActionsTest, RunTakesParametersAsAnArgumentVectorInTheProgramsFolder) {
  fs::path script = dir_ / "sub dir" / "record.sh";
  fs::create_directories(script.parent_path());
  // The first line of out is the working folder, then comes one bracketed line per argument, so a
  // wrong split shows. The stream is a temporary: it closes here, before the script is run.
  std::ofstream(script) << "#!/bin/sh\npwd > out\nfor a in \"$@\"; do echo \"[$a]\" >> out; done\n";
  fs::permissions(script, fs::perms::owner_all);
  // Windows form of the path; the quoted part stays one argument and $(...) stays text.
  std::string location = (dir_ / "sub dir").string() + "\\record.sh";
  // Four arguments result: the blank inside $(touch pwned) is not quoted and splits it in two.
  EXPECT_EQ(RunFileAction(location, R"("two words" $(touch pwned) ;x)", true), RunResult::kDone);
  EXPECT_EQ(platform::FileBytes(script.parent_path() / "out"),
            (script.parent_path()).string() + "\n[two words]\n[$(touch]\n[pwned)]\n[;x]\n");
  EXPECT_FALSE(fs::exists(script.parent_path() / "pwned"));

  EXPECT_EQ(RunFileAction((dir_ / "missing.exe").string(), "", true), RunResult::kNotFound);
  fs::path not_executable = dir_ / "plain";
  std::ofstream(not_executable) << "x";
  fs::permissions(not_executable, fs::perms::owner_read);
  // No existence check for an address: the start is tried (and fails without a handler).
  EXPECT_NE(RunFileAction("http-no-such-scheme", "", true), RunResult::kNotFound);
}

TEST_F(FileActionsTest, RegisterCallsTheExportAndJudgesItsStatus) {
  EXPECT_TRUE(RegisterLibrary(PLUGIN_REGISTER_OK_PATH));
  EXPECT_TRUE(UnregisterLibrary(PLUGIN_REGISTER_OK_PATH));
  EXPECT_FALSE(RegisterLibrary(PLUGIN_REGISTER_FAILS_PATH)) << "a negative status is a failure";
  EXPECT_FALSE(UnregisterLibrary(PLUGIN_REGISTER_FAILS_PATH)) << "no such export";
  EXPECT_FALSE(RegisterLibrary(PLUGIN_NO_EXPORTS_PATH));
  EXPECT_FALSE(RegisterLibrary((dir_ / "missing.dll").string()));
  // Three lines for six calls: a missing export or library leaves no trace, while the failing
  // register did run before its status was judged.
  EXPECT_EQ(platform::FileBytes(dir_ / "marker"), "register\nunregister\nregister failed\n");
}

TEST_F(FileActionsTest, AttributesDeleteAndIniItems) {
  fs::path file = dir_ / "a.txt";
  std::ofstream(file) << "x";
  ASSERT_TRUE(SetFileAttributeBits(file.string(), 0x1 | 0x2));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
  // 0x80 lacks bit 0x1, and that absence is what brings the write permission back.
  ASSERT_TRUE(SetFileAttributeBits(file.string(), 0x80));
  EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_FALSE(SetFileAttributeBits((dir_ / "missing").string(), 0x1));

  fs::create_directories(dir_ / "tree/deep");
  std::ofstream(dir_ / "tree/deep/f") << "x";
  EXPECT_TRUE(DeleteLocation((dir_ / "tree").string()));
  EXPECT_FALSE(fs::exists(dir_ / "tree"));
  EXPECT_TRUE(DeleteLocation(file.string()));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(DeleteLocation(file.string())) << "nothing there";

  // The folder of a new INI file is made; an existing file keeps its other lines.
  std::string ini = (dir_ / "new").string() + "\\conf\\app.ini";
  EXPECT_EQ(WriteIniItem(ini, "Main", "Key", "v1"), IniWriteResult::kWritten);
  std::ofstream(dir_ / "new/conf/app.ini", std::ios::app) << "; note\r\n[Other]\r\nx=1\r\n";
  // Section and key match whatever their case, and the spelling already in the file stays: only v1
  // becomes v2.
  EXPECT_EQ(WriteIniItem(ini, "main", "KEY", "v2"), IniWriteResult::kWritten);
  EXPECT_EQ(platform::FileBytes(dir_ / "new/conf/app.ini"),
            "[Main]\r\nKey=v2\r\n; note\r\n[Other]\r\nx=1\r\n");

  std::ofstream(dir_ / "blocker") << "a file where a folder should be";
  // blocker is a regular file, so blocker/sub can't be made.
  EXPECT_EQ(WriteIniItem((dir_ / "blocker/sub/x.ini").string(), "s", "k", "v"),
            IniWriteResult::kFolderFailed);
  fs::create_directories(dir_ / "locked");
  // The folder exists and can be entered, so only the write itself is left to fail.
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  // Root writes anywhere: the case counts only where the folder refuses a new file.
  if (!std::ofstream(dir_ / "locked/probe")) {
    EXPECT_EQ(WriteIniItem((dir_ / "locked/x.ini").string(), "s", "k", "v"),
              IniWriteResult::kWriteFailed);
  }
}

}  // namespace
}  // namespace brelvo
