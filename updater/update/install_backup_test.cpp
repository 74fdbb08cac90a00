// The installation's backups guard every change: a backup that fails stops the installation
// before the file it guards is touched, and an installation without room does not start.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/replace_file.h"
#include "updater/core/functions.h"
#include "updater/core/thread_messages.h"
#include "updater/update/backup.h"
#include "updater/update/install_journal_file.h"
#include "updater/update/install_task.h"
#include "updater/update/task_fixture.h"
#include "updater/update/undo_task.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MessageCollector;

class InstallBackupTest : public testing::TaskFixture {
 protected:
  // Copies of new/<name> onto app/<name>, one FILE each, with rollback.
  void Describe(const std::vector<std::string>& names) {
    std::string files;
    for (const std::string& n : names) {
      files += "<FILE name=\"" + n + "\"><ACTION type=\"copy\"><OLDLOCATION>$D/new/" + n +
               "</OLDLOCATION><NEWLOCATION>$D/app/" + n +
               "</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION></FILE>";
    }
    LoadDescription(
        "<UPDATEINFO><GENERAL><VERSION>2.0</VERSION><ENABLEROLLBACK>true</ENABLEROLLBACK>"
        "<SELFUPDATE>false</SELFUPDATE></GENERAL><FILES>" +
        files + "</FILES></UPDATEINFO>");
  }
  std::optional<testing::Received> Install(MessageCollector& owner) {
    CInstall install(*registry_);
    auto end = RunTask(install, owner, WMU_TASK_COMPLETE);
    install.Post(WMU_THREAD_ACTION, THREAD_CANCEL);
    EXPECT_TRUE(install.Wait(10s));
    return end;
  }
};

TEST_F(InstallBackupTest, FailedBackupStopsBeforeItsFileAndTheRollbackUndoesTheRest) {
  const std::vector<std::string> names = {"a.dll", "b.dll", "c.dll"};
  for (const std::string& n : names) {
    Write(dir_ / "app" / n, "old " + n);
    Write(dir_ / "new" / n, "new " + n);
  }
  Describe(names);
  // A file where the backup of b.dll must go.
  Write(fs::path(BackupPathFor((dir_ / "app/b.dll").string())).parent_path() / "b.dll/x", "");
  {
    MessageCollector owner;
    auto end = Install(owner);
    ASSERT_TRUE(end);
    ASSERT_EQ(end->message, WMU_ERROR);
    EXPECT_NE(end->wparam, 0);
    EXPECT_EQ(end->text, "b.dll (backup)");
  }
  EXPECT_EQ(Read(dir_ / "app/a.dll"), "new a.dll");
  EXPECT_EQ(Read(dir_ / "app/b.dll"), "old b.dll");
  EXPECT_EQ(Read(dir_ / "app/c.dll"), "old c.dll");

  MessageCollector owner;
  CRollback rollback(*registry_);
  auto done = RunTask(rollback, owner, WMU_TASK_COMPLETE);
  ASSERT_TRUE(done && done->message == WMU_TASK_COMPLETE);
  EXPECT_TRUE(rollback.Wait(10s));
  for (const std::string& n : names) EXPECT_EQ(Read(dir_ / "app" / n), "old " + n);
}

// The sources of a run of copies are checked against their digests with the run's backups: a
// source that does not match stops the installation at its own copy, the ones before it
// installed (and marked as done for what waits for them); a copy that reads what an earlier one
// of the run writes is checked after it.
TEST_F(InstallBackupTest, SourceThatFailsItsDigestStopsAtItsOwnCopy) {
  Write(dir_ / "app/a.dll", "old a");
  Write(dir_ / "new/a.dll", "new a");
  Write(dir_ / "new/b.dll", "tampered");
  Write(dir_ / "app/b.dll", "old b");
  const std::string new_a = CFunctions::GetInstance().GetFileHash((dir_ / "new/a.dll").string());
  const std::string copy =
      "<ACTION type=\"copy\"><OLDLOCATION>$D/{}</OLDLOCATION>"
      "<NEWLOCATION>$D/app/{}</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION>";
  LoadDescription(fmt::format(
      "<UPDATEINFO><GENERAL><VERSION>2.0</VERSION><ENABLEROLLBACK>true</ENABLEROLLBACK>"
      "<SELFUPDATE>false</SELFUPDATE></GENERAL><FILES>"
      "<FILE name=\"a.dll\">{}</FILE>"
      "<FILE name=\"x.dll\" location=\"$D/app/x.dll\" check=\"hash\" hash=\"{}\">{}</FILE>"
      "<FILE name=\"b.dll\" location=\"$D/app/b.dll\" check=\"hash\" hash=\"{}\">{}</FILE>"
      "</FILES></UPDATEINFO>",
      fmt::format(fmt::runtime(copy), "new/a.dll", "a.dll"), new_a,
      fmt::format(fmt::runtime(copy), "app/a.dll", "x.dll"), std::string(32, '0'),
      fmt::format(fmt::runtime(copy), "new/b.dll", "b.dll")));
  for (int i = 0; i < CUpdateInfo::GetInstance().GetFileCount(); ++i) {
    CUpdateInfo::GetInstance().GetFile(i).SetNeedsUpdate(true);
  }
  MessageCollector owner;
  auto end = Install(owner);
  ASSERT_TRUE(end);
  ASSERT_EQ(end->message, WMU_ERROR);
  EXPECT_EQ(end->wparam, ERROR_FILECORRUPT);
  EXPECT_EQ(end->text, "b.dll (copy)");
  EXPECT_EQ(Read(dir_ / "app/a.dll"), "new a");
  EXPECT_EQ(Read(dir_ / "app/x.dll"), "new a");
  EXPECT_EQ(Read(dir_ / "app/b.dll"), "old b");
  std::vector<bool> succeeded;
  for (int i = 0; i < CUpdateInfo::GetInstance().GetFileCount(); ++i) {
    succeeded.push_back(
        CUpdateInfo::GetInstance().GetFile(i).GetAction(0).As<CFileActionCopy>()->GetSucceeded());
  }
  EXPECT_EQ(succeeded, (std::vector<bool>{true, true, false}));
}

TEST_F(InstallBackupTest, InstallationWithoutRoomDoesNotStart) {
  Write(dir_ / "app/small.dll", "old small");
  Write(dir_ / "new/small.dll", "new small");
  Write(dir_ / "new/huge.dat", "");
  // A sparse file larger than any disk here.
  const std::uintmax_t huge = std::uintmax_t{10} << 40;
  fs::resize_file(dir_ / "new/huge.dat", huge);
  Describe({"small.dll", "huge.dat"});

  MessageCollector owner;
  auto end = Install(owner);
  ASSERT_TRUE(end);
  ASSERT_EQ(end->message, WMU_ERROR);
  EXPECT_EQ(end->wparam, ERROR_NODISKSPACE);
  EXPECT_GE(static_cast<std::uintmax_t>(end->lparam), huge) << "the bytes needed";
  EXPECT_EQ(Read(dir_ / "app/small.dll"), "old small");
  EXPECT_FALSE(fs::exists(dir_ / "app/huge.dat"));
  EXPECT_EQ(CRestoreJournal::GetInstance().GetEntryCount(), 0);
  EXPECT_NE(LogText().find("not enough disk space for the installation"), std::string::npos);
}

// An installation cut off while it wrote a new file beside its target: the rollback from the
// saved journal removes the half-written file too, so nothing of the updater's stays.
TEST_F(InstallBackupTest, RollbackOfACutOffInstallationRemovesTheHalfWrittenFile) {
  const fs::path changed = dir_ / "app/a.dll";
  const fs::path added = dir_ / "app/new.dll";
  Write(changed, "old a.dll");
  std::int64_t copied = 0;
  ASSERT_EQ(BackUpFileNow(changed.string(), &copied), 0);
  ASSERT_EQ(BackUpFileNow(added.string(), &copied), 0);
  Write(platform::ReplacementTempPath(changed.string()), "half of the n");
  Write(platform::ReplacementTempPath(added.string()), "half");

  EXPECT_EQ(RollBackInterruptedInstallation(*registry_), Recovery::kRolledBack);
  EXPECT_EQ(Read(changed), "old a.dll");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_ / "app")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"a.dll"});
}

}  // namespace
}  // namespace brelvo
