/*
 * Runs ShellExecute on real files in a temporary folder named after the process id and checks what
 * the started scripts wrote down. SetUp puts a recording xdg-open at the front of PATH, and
 * TearDown restores PATH and deletes the folder. RunToEnd waits for each child, so its output is
 * complete before a test reads it.
 */
#include "platform/shell_execute.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/file_test_support.h"
#include "platform/process.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class ShellExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("shellexec_" + std::to_string(getpid()));
    fs::create_directories(dir_ / "bin");
    // A stand-in for the desktop's handler that records its arguments.
    Script(dir_ / "bin/xdg-open", "printf '%s\\n' \"$@\" > \"" + (dir_ / "opened").string() + "\"");
    const char* path = getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  void Script(const fs::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  void RunToEnd(std::expected<pid_t, std::error_code> pid) {
    // A failed assertion leaves only this helper; the calling test still goes on to its own
    // checks.
    ASSERT_TRUE(pid.has_value()) << pid.error().message();
    auto status = Wait(*pid);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->Exited(0));
  }
  fs::path dir_;
  std::string old_path_;
};

TEST_F(ShellExecuteTest, ProgramsGetTheirArgumentsUntouched) {
  // Both writes use a relative name, so the file appears in dir_ only if the working folder was
  // applied.
  Script(dir_ / "prog", "printf '%s\\n' \"$@\" > args; pwd >> args");
  RunToEnd(ShellExecute((dir_ / "prog").string(), {"a b", "$(id);rm -rf x", "*"}, dir_.string()));
  EXPECT_EQ(FileBytes(dir_ / "args"), "a b\n$(id);rm -rf x\n*\n" + dir_.string() + "\n");
}

TEST_F(ShellExecuteTest, DocumentsFoldersAndAddressesGoToTheDesktopHandler) {
  // A file made by ofstream has no execute permission, which sends it to the handler instead of
  // being started.
  std::ofstream(dir_ / "notes; rm -rf ~.txt") << "x";
  for (std::string target : {(dir_ / "notes; rm -rf ~.txt").string(), dir_.string(),
                             std::string("https://example.invalid/a?b=c&d"),
                             std::string("mailto:desk@example.invalid")}) {
    // Removed in each round so that the record of the previous target cannot be taken for this
    // one.
    fs::remove(dir_ / "opened");
    RunToEnd(ShellExecute(target, {"ignored"}));
    EXPECT_EQ(FileBytes(dir_ / "opened"), target + "\n");
  }
}

TEST_F(ShellExecuteTest, MissingTargetFails) {
  auto r = ShellExecute((dir_ / "nothing").string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace platform
