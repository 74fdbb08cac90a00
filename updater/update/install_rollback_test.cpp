#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "platform/file_system.h"
#include "platform/replace_file.h"
#include "updater/core/thread_messages.h"
#include "updater/update/backup.h"
#include "updater/update/install_journal_file.h"
#include "updater/update/install_task.h"
#include "updater/update/restore_journal.h"
#include "updater/update/task_fixture.h"
#include "updater/update/undo_task.h"
#include "updater/update/zip_test_support.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::RegistryHive;
using testing::MessageCollector;
using testing::Received;

// Copies onto an existing and onto a new file, an INI item, registry values that existed (a
// DWORD) and that did not; with `failing_run`, a run of a missing file after the copies.
std::string Description(bool failing_run) {
  std::string run = failing_run ? R"(<FILE name="Tool"><ACTION type="run">
        <LOCATION>$D/app/missing-tool</LOCATION><PARAMETERS>-x</PARAMETERS></ACTION></FILE>)"
                                : "";
  return R"(<UPDATEINFO>
  <GENERAL><VERSION>2.0</VERSION><ENABLEROLLBACK>true</ENABLEROLLBACK>
    <SELFUPDATE>false</SELFUPDATE></GENERAL>
  <FILES>
    <FILE name="Main"><ACTION type="copy"><OLDLOCATION>$D/new/main.bin</OLDLOCATION>
      <NEWLOCATION>$D\app\main.bin</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION></FILE>
    <FILE name="Plugin"><ACTION type="copy"><OLDLOCATION>$D/new/plugin.bin</OLDLOCATION>
      <NEWLOCATION>$D/app/plugins/plugin.bin</NEWLOCATION></ACTION></FILE>)" +
         run + R"(
  </FILES>
  <INI><ITEM><LOCATION>$D/app/app.ini</LOCATION><GROUP>Main</GROUP><KEY>Mode</KEY>
    <VALUE>fast</VALUE></ITEM></INI>
  <REGISTRY>
    <ITEM type="string"><KEY>HKEY_CURRENT_USER\Software\App\Count</KEY><VALUE>changed</VALUE></ITEM>
    <ITEM type="dword"><KEY>HKEY_CURRENT_USER\Software\App\Added</KEY><VALUE>5</VALUE></ITEM>
  </REGISTRY>
</UPDATEINFO>)";
}

class InstallRollbackTest : public testing::TaskFixture {
 protected:
  void SetUp() override {
    TaskFixture::SetUp();
    old_main_ = std::string("old main\0\x01\x02", 11);
    Write(dir_ / "app/main.bin", old_main_);
    Write(dir_ / "new/main.bin", std::string(300000, 'n'));
    Write(dir_ / "new/plugin.bin", "plugin");
    old_ini_ = "; settings\r\n[Main]\r\nMode=slow\r\nOther=1\r\n";
    Write(dir_ / "app/app.ini", old_ini_);
    ASSERT_FALSE(registry_->SetDword(RegistryHive::kCurrentUser, "Software\\App", "Count", 7));
  }

  void ExpectEarlierRelease() {
    EXPECT_EQ(Read(dir_ / "app/main.bin"), old_main_);
    EXPECT_FALSE(fs::exists(dir_ / "app/plugins/plugin.bin"));
    EXPECT_EQ(Read(dir_ / "app/app.ini"), old_ini_);
    auto count = registry_->GetValue(RegistryHive::kCurrentUser, "Software\\App", "Count");
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(count->type, platform::RegistryType::kDword);
    EXPECT_EQ(count->dword, 7u);
    EXPECT_FALSE(registry_->GetValue(RegistryHive::kCurrentUser, "Software\\App", "Added"));
  }

  void RollBack() {
    MessageCollector owner;
    CRollback rollback(*registry_);
    auto done = RunTask(rollback, owner, WMU_TASK_COMPLETE);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->message, WMU_TASK_COMPLETE);
    EXPECT_EQ(done->wparam, TASK_ROLLBACK);
    EXPECT_TRUE(rollback.Wait(10s));
    auto totals = owner.Of(WMU_TOTAL_PROGRESS);
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.back().wparam, 100);
    for (size_t i = 1; i < totals.size(); ++i) {
      EXPECT_LT(totals[i - 1].wparam, totals[i].wparam) << i;
    }
  }

  // Every file and folder below `dir`, with the bytes of the files.
  static std::map<std::string, std::string> Tree(const fs::path& dir) {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      tree[fs::relative(e.path(), dir).string()] = e.is_directory() ? "<folder>" : Read(e.path());
    }
    return tree;
  }

  std::string old_main_;
  std::string old_ini_;
};

TEST_F(InstallRollbackTest, WholeInstallationRolledBackLeavesTheEarlierRelease) {
  LoadDescription(Description(false));
  {
    MessageCollector owner;
    CInstall install(*registry_);
    auto done = RunTask(install, owner, WMU_TASK_COMPLETE);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->message, WMU_TASK_COMPLETE) << done->wparam << " " << done->text;
    EXPECT_EQ(done->wparam, TASK_INSTALL);
    EXPECT_TRUE(install.Wait(10s));
    EXPECT_EQ(owner.Of(WMU_TOTAL_PROGRESS).back().wparam, 100);
    EXPECT_EQ(owner.Of(WMU_FILE_PROGRESS).back().wparam, 100);
  }
  EXPECT_EQ(Read(dir_ / "app/main.bin"), std::string(300000, 'n'));
  EXPECT_EQ(Read(dir_ / "app/plugins/plugin.bin"), "plugin");
  EXPECT_NE(Read(dir_ / "app/app.ini").find("Mode=fast"), std::string::npos);
  EXPECT_EQ(registry_->GetString(RegistryHive::kCurrentUser, "Software\\App", "Count").value(),
            "changed");
  EXPECT_FALSE(fs::exists(InstallJournalPath())) << "a whole installation needs no recovery";

  RollBack();
  ExpectEarlierRelease();
  std::string log = LogText();
  for (const char* line : {"BACKUP FOLDER/FILES: ", "CInstallFiles::PerformAction => copy",
                           "CRollback::PerformNextAction: PerformAction",
                           "CRollback::PerformAction => ROLLBACKACTION_COPY",
                           "CRollback::PerformAction => ROLLBACKACTION_DELETE",
                           "CRollback::PerformActionDelete: WMU_ROLLBACK_COMPLETE",
                           "CRollback::PerformAction => ROLLBACKACTION_REGISTRY"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(InstallRollbackTest, FailedRunIsReportedAndTheCancelledInstallationRolledBack) {
  LoadDescription(Description(true));
  {
    MessageCollector owner;
    CInstall install(*registry_);
    auto error = RunTask(install, owner, WMU_TASK_COMPLETE);
    ASSERT_TRUE(error);
    ASSERT_EQ(error->message, WMU_ERROR);
    EXPECT_EQ(error->wparam, ERROR_FILENOTFOUND);
    EXPECT_EQ(error->text, "Tool (execute)") << "the current item travels with the error";
    EXPECT_FALSE(install.Wait(200ms)) << "the task waits for the owner's decision";
    install.Post(WMU_THREAD_ACTION, THREAD_CANCEL);
    EXPECT_TRUE(install.Wait(10s));
    EXPECT_TRUE(owner.Of(WMU_TASK_COMPLETE).empty());
  }
  EXPECT_NE(LogText().find("CInstallFiles::PerformActionRun -> not found file " +
                           (dir_ / "app/missing-tool").string() + "(-x)"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(InstallJournalPath())) << "kept until the rollback";
  RollBack();
  ExpectEarlierRelease();
  EXPECT_FALSE(fs::exists(InstallJournalPath()));
}

// A rollback run again, as after a kill in its middle, leaves the earlier release as it is, with
// its times and modes.
TEST_F(InstallRollbackTest, RollbackRunAgainLeavesTheEarlierRelease) {
  fs::path main = dir_ / "app/main.bin";
  fs::permissions(main, fs::perms(0750));
  ASSERT_FALSE(platform::SetTimes(main.string(), {1300000000, 0}, {1300000000, 0}));
  LoadDescription(Description(false));
  {
    MessageCollector owner;
    CInstall install(*registry_);
    ASSERT_TRUE(RunTask(install, owner, WMU_TASK_COMPLETE));
    EXPECT_TRUE(install.Wait(10s));
  }
  for (int run = 0; run < 2; ++run) {
    RollBack();
    ExpectEarlierRelease();
    struct stat st {};
    ASSERT_EQ(stat(main.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u) << run;
    EXPECT_EQ(st.st_mtime, 1300000000) << run;
  }
}

// A rollback that cannot put a file back (a folder stands in its place) still completes, but keeps
// the journal, also after a whole installation, which had dropped it: the next run's recovery
// brings the earlier release back once the block is gone.
TEST_F(InstallRollbackTest, RollbackBlockedByOneFileLeavesTheJournalForTheNextRun) {
  for (bool failing_run : {false, true}) {
    SCOPED_TRACE(failing_run ? "failed installation" : "whole installation");
    if (failing_run) {
      TearDown();
      SetUp();
    }
    LoadDescription(Description(failing_run));
    {
      MessageCollector owner;
      CInstall install(*registry_);
      ASSERT_TRUE(RunTask(install, owner, WMU_TASK_COMPLETE));
      install.Post(WMU_THREAD_ACTION, THREAD_CANCEL);  // waiting after its error, if any
      EXPECT_TRUE(install.Wait(10s));
    }
    const fs::path main = dir_ / "app/main.bin";
    fs::remove(main);
    Write(main / "in the way", "");
    RollBack();
    EXPECT_NE(LogText().find("CRollback::PerformAction: not restored " + dir_.string() +
                             "\\app\\main.bin"),
              std::string::npos)
        << "named as the description names it";
    ASSERT_TRUE(fs::exists(InstallJournalPath()));

    fs::remove_all(main);
    EXPECT_EQ(RollBackInterruptedInstallation(*registry_), Recovery::kRolledBack);
    ExpectEarlierRelease();
    EXPECT_FALSE(fs::exists(InstallJournalPath()));
  }
}

// An unzip into a folder that exists replaces some of its files and adds files and folders, between
// copies onto a file of the folder and onto one of the archive's (named in the other spelling);
// the installation then fails. Its rollback, and the recovery of the same installation cut off with
// the hidden files of two entries half written, leave the folder as it was: what the unzip added
// is gone, what it replaced is back (also a hidden file and one of an extension kept out of the
// folder's backup), a file that an earlier run's backup of the folder still holds is not brought
// in, and a file the user put there meanwhile stays.
TEST_F(InstallRollbackTest, UnzipIntoAnExistingFolderIsUndoneByteForByte) {
  for (bool cut_off : {false, true}) {
    SCOPED_TRACE(cut_off ? "recovery of a cut-off installation" : "rollback");
    if (cut_off) {
      TearDown();
      SetUp();
    }
    const fs::path res = dir_ / "app/res";
    for (const char* name : {"keep.txt", "shared.txt", ".hidden", "cache.log", "sub/old.txt"}) {
      Write(res / name, std::string("release 1 of ") + name);
    }
    testing::WriteZip(dir_ / "new/res.zip", {{"shared.txt", "release 2"},
                                             {".hidden", "release 2"},
                                             {"cache.log", "release 2"},
                                             {"added.txt", "release 2"},
                                             {"sub/added.txt", "release 2"},
                                             {"made/deep/x.txt", "release 2"},
                                             {"empty/", ""}});
    const auto before = Tree(res);
    // What a backup of the folder by an earlier run holds of a file that is gone since.
    Write(fs::path(BackupPathFor(res.string())) / "gone.txt", "an earlier run's");
    Write(dir_ / "new/copied.txt", "copied");
    LoadDescription(R"(<UPDATEINFO><GENERAL><VERSION>2.0</VERSION>
      <ENABLEROLLBACK>true</ENABLEROLLBACK><ROLLBACKEXCLUDEEXT>log</ROLLBACKEXCLUDEEXT>
      <SELFUPDATE>false</SELFUPDATE></GENERAL><FILES>
      <FILE name="Keep"><ACTION type="copy"><OLDLOCATION>$D/new/copied.txt</OLDLOCATION>
        <NEWLOCATION>$D/app/res/keep.txt</NEWLOCATION><OVERWRITE>true</OVERWRITE></ACTION></FILE>
      <FILE name="Res"><ACTION type="unzip"><LOCATION>$D/new/res.zip</LOCATION>
        <DESTINATION>$D\app\res</DESTINATION></ACTION></FILE>
      <FILE name="Shared"><ACTION type="copy"><OLDLOCATION>$D/new/copied.txt</OLDLOCATION>
        <NEWLOCATION>$D\app\res\shared.txt</NEWLOCATION><OVERWRITE>true</OVERWRITE>
        </ACTION></FILE>
      <FILE name="Tool"><ACTION type="run"><LOCATION>$D/app/missing-tool</LOCATION></ACTION></FILE>
      </FILES></UPDATEINFO>)");
    {
      MessageCollector owner;
      CInstall install(*registry_);
      auto error = RunTask(install, owner, WMU_TASK_COMPLETE);
      ASSERT_TRUE(error);
      ASSERT_EQ(error->message, WMU_ERROR);
      EXPECT_EQ(error->wparam, ERROR_FILENOTFOUND) << "the unzip itself went through";
      install.Post(WMU_THREAD_ACTION, THREAD_CANCEL);
      EXPECT_TRUE(install.Wait(10s));
    }
    ASSERT_EQ(Read(res / "made/deep/x.txt"), "release 2");
    ASSERT_EQ(Read(res / ".hidden"), "release 2");
    ASSERT_EQ(Read(res / "keep.txt"), "copied");
    ASSERT_EQ(Read(res / "shared.txt"), "copied");
    Write(res / "notes.txt", "the user's");
    if (cut_off) {
      for (const char* name : {"shared.txt", "made/deep/x.txt"}) {
        Write(platform::ReplacementTempPath((res / name).string()), "half of");
      }
      CRestoreJournal::GetInstance().DeleteEntries();
      EXPECT_EQ(RollBackInterruptedInstallation(*registry_), Recovery::kRolledBack);
    } else {
      RollBack();
    }
    auto after = Tree(res);
    EXPECT_EQ(after.erase("notes.txt"), 1u) << "the user's file stays";
    EXPECT_TRUE(after == before) << "not the folder as it was";
    for (const auto& [name, bytes] : after) {
      if (!before.contains(name)) ADD_FAILURE() << "left: " << name;
    }
    EXPECT_FALSE(fs::exists(InstallJournalPath()));
  }
}

}  // namespace
}  // namespace brelvo
