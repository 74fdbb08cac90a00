#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "updater/update/install_journal_file.h"
#include "updater/update/restore_journal.h"
#include "updater/update/task_fixture.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFiles = 400;
// This file's action runs a program that waits for a line from a named pipe, which the test
// writes only after the kill (the program gives up by itself after a minute): the installation
// stops there, so the kill always falls in its middle however fast the copies are.
constexpr int kStuck = kFiles / 2;

std::string OldBytes(int i) { return "release 1 of file " + std::to_string(i) + "\n"; }
std::string NewBytes(int i) { return std::string(64 * 1024 + i, static_cast<char>('a' + i % 26)); }

class InstallRecoveryTest : public testing::TaskFixture {};

// An updater killed (SIGKILL) in the middle of an installation of many files: the next run
// rolls back from the saved journal, and every file is the earlier release's again.
TEST_F(InstallRecoveryTest, KilledInstallationIsRolledBackByTheNextRun) {
  const fs::path pipe = dir_ / "release";
  const fs::path waiter = dir_ / "wait-for-release";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Write(waiter, "#!/bin/bash\nread -t 60 line <> \"$1\"\n");
  fs::permissions(waiter, fs::perms::owner_all);
  std::string files;
  for (int i = 0; i < kFiles; ++i) {
    if (i == kStuck) {
      files += "<FILE name=\"f" + std::to_string(i) + "\"><ACTION type=\"run\"><LOCATION>" +
               waiter.string() + "</LOCATION><PARAMETERS>" + pipe.string() +
               "</PARAMETERS><WAIT>true</WAIT></ACTION></FILE>\n";
      continue;
    }
    // Even files exist in release 1; odd ones are new in release 2.
    std::string target = (dir_ / "app" / ("f" + std::to_string(i))).string();
    if (i % 2 == 0) Write(target, OldBytes(i));
    std::string source = (dir_ / "new" / ("f" + std::to_string(i))).string();
    Write(source, NewBytes(i));
    files += "<FILE name=\"f" + std::to_string(i) + "\"><ACTION type=\"copy\"><OLDLOCATION>" +
             source + "</OLDLOCATION><NEWLOCATION>" + target +
             "</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION></FILE>\n";
  }
  std::string description =
      "<UPDATEINFO><GENERAL><VERSION>2.0</VERSION>"
      "<ENABLEROLLBACK>true</ENABLEROLLBACK><SELFUPDATE>false</SELFUPDATE>"
      "</GENERAL><FILES>" +
      files + "</FILES></UPDATEINFO>";
  Write(dir_ / "updatefile.xml", description);

  platform::SpawnOptions opts;
  opts.program = INSTALL_RUNNER_PATH;
  opts.args = {app_name_, dir_.string(), (dir_ / "updatefile.xml").string()};
  auto runner = platform::Spawn(opts);
  ASSERT_TRUE(runner.has_value());
  // Kill it once it waits in the stuck file's program (the pipe then has a reader).
  int release = -1;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (release < 0 && std::chrono::steady_clock::now() < deadline) {
    release = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (release < 0) std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(platform::Kill(runner->pid, platform::Signal::kKill));
  auto status = platform::Wait(runner->pid);
  ASSERT_TRUE(status.has_value());
  ASSERT_GE(release, 0) << "the installation never reached the stuck file";
  (void)!::write(release, "\n", 1);  // lets the waiting program end
  ::close(release);
  int installed = 0;
  for (int i = 0; i < kFiles; ++i) {
    std::error_code ec;
    if (fs::file_size(dir_ / "app" / ("f" + std::to_string(i)), ec) == NewBytes(i).size()) {
      ++installed;
    }
  }
  ASSERT_TRUE(status->signaled);
  ASSERT_EQ(installed, kStuck);
  ASSERT_TRUE(fs::exists(InstallJournalPath()));

  // The next run, for the same application and version.
  EXPECT_TRUE(RollBackInterruptedInstallation());
  for (int i = 0; i < kFiles; ++i) {
    if (i == kStuck) continue;
    fs::path target = dir_ / "app" / ("f" + std::to_string(i));
    if (i % 2 == 0) {
      EXPECT_TRUE(Read(target) == OldBytes(i)) << target;
    } else {
      EXPECT_FALSE(fs::exists(target)) << target;
    }
  }
  EXPECT_FALSE(fs::exists(InstallJournalPath()));
  EXPECT_FALSE(RollBackInterruptedInstallation()) << "nothing left to recover";
}

// The journal's lines keep any path as it was given (backslashes as separators, tabs and line
// breaks in names), and a last line cut off with the machine is passed over.
TEST_F(InstallRecoveryTest, JournalLinesKeepOddPathsAndACutOffLineIsPassedOver) {
  const std::string app = (dir_ / "app").string();
  const fs::path changed = dir_ / "app" / "sub" / "a\tb\nc";
  const fs::path added = dir_ / "app" / "sub" / "new";
  const fs::path backup = dir_ / "backup";
  Write(changed, "release 2");
  Write(added, "release 2");
  Write(backup, "release 1");
  CRestoreJournal& journal = CRestoreJournal::GetInstance();
  journal.DeleteEntries();
  ASSERT_TRUE(journal.AddCopy(backup.string(), app + "\\sub\\a\tb\nc"));
  ASSERT_TRUE(SaveInstallJournal());
  ASSERT_TRUE(journal.AddDelete(app + "\\sub\\new"));
  ASSERT_TRUE(SaveInstallJournal());
  journal.DeleteEntries();
  {
    std::ofstream out(InstallJournalPath(), std::ios::app | std::ios::binary);
    out << "1\t" << (dir_ / "app" / "cut").string() << "\t";  // no line end: not written whole
  }
  Write(dir_ / "app" / "cut", "kept");

  EXPECT_TRUE(RollBackInterruptedInstallation());
  EXPECT_EQ(Read(changed), "release 1");
  EXPECT_FALSE(fs::exists(added));
  EXPECT_EQ(Read(dir_ / "app" / "cut"), "kept");
  EXPECT_FALSE(fs::exists(InstallJournalPath()));
}

}  // namespace
}  // namespace brelvo
