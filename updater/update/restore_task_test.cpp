#include "updater/update/restore_task.h"

#include <gtest/gtest.h>

#include "platform/env_test_support.h"
#include "platform/fault_injection.h"
#include "platform/process.h"
#include "platform/replace_file.h"
#include "updater/core/functions.h"
#include "updater/core/prompt.h"
#include "updater/core/run_state.h"
#include "updater/core/settings.h"
#include "updater/core/thread_messages.h"
#include "updater/update/backup_seal.h"
#include "updater/update/install_journal_file.h"
#include "updater/update/installed_sections.h"
#include "updater/update/restore_info.h"
#include "updater/update/task_fixture.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MessageCollector;

class RestoreTaskTest : public testing::TaskFixture {
 protected:
  void SetUp() override {
    TaskFixture::SetUp();
    // The application: a copy of sleep named like the configured LOCATION.
    app_ = dir_ / "app" / ("shopapp" + std::to_string(getpid()));
    fs::copy_file("/bin/sleep", app_);
    // The test's own name: the installed sections file lies beside the test program.
    Write(dir_ / "updater.ini", "[APPLICATION]\r\nNAME=" + app_name_ +
                                    "\r\nLOCATION=" + app_.string() + "\r\nVERSION=2.0\r\n");
    CSettings::GetInstance().ReadSettingsFile((dir_ / "updater.ini").string());
    CRunState::GetInstance().SetSettingsFile((dir_ / "updater.ini").string());
    Write(dir_ / "saved/main.bin", "release 1");
    Write(dir_ / "app/main.bin", "release 2");
    Write(dir_ / "app/added.bin", "new in 2");
    WriteInfo(Seal(dir_ / "saved/main.bin"));
  }
  // The size and digest attributes of the file as it is now.
  static std::string Seal(const fs::path& file) {
    auto seal = SealOf(file.string());
    return seal ? " size=\"" + std::to_string(seal->size) + "\" sha256=\"" + seal->sha256 + "\""
                : "";
  }
  // Restore information that puts saved/main.bin back (with `seal`) and removes added.bin.
  void WriteInfo(const std::string& seal) {
    Write(dir_ / "restoreinfo.xml",
          "<RESTOREINFO version=\"1.0\"><SECTIONS><SECTION name=\"core\" version=\"1.0\"/>"
          "</SECTIONS><ACTIONS><ACTION type=\"copy\" old=\"" +
              (dir_ / "saved/main.bin").string() + "\" new=\"" + (dir_ / "app/main.bin").string() +
              "\"" + seal + " /><ACTION type=\"delete\" location=\"" +
              (dir_ / "app/added.bin").string() + "\" /></ACTIONS></RESTOREINFO>");
    ASSERT_TRUE(CRestoreInfo::GetInstance().Read((dir_ / "restoreinfo.xml").string()));
  }
  // Release 2 as the fixture lays it out, with its version.
  void ExpectRelease2() const {
    EXPECT_EQ(Read(dir_ / "app/main.bin"), "release 2");
    EXPECT_EQ(Read(dir_ / "app/added.bin"), "new in 2");
    EXPECT_NE(Read(dir_ / "updater.ini").find("VERSION=2.0\r\n"), std::string::npos)
        << Read(dir_ / "updater.ini");
    EXPECT_FALSE(fs::exists(CInstalledSections::FilePath())) << "no sections recorded";
    EXPECT_FALSE(fs::exists(InstallJournalPath())) << "nothing left to recover";
  }
  void TearDown() override {
    fs::remove(CInstalledSections::FilePath());
    CRunState::GetInstance().SetSettingsFile("");
    TaskFixture::TearDown();
  }
  // Runs a restore for `dialog` until it has completed and ended.
  void RestoreToItsEnd(MessageCollector& dialog) {
    CRestore restore(*registry_);
    restore.Post(WMU_SET_OWNER, static_cast<std::int64_t>(dialog.WindowId()));
    restore.Post(WMU_THREAD_ACTION, THREAD_START);
    ASSERT_TRUE(restore.Start());
    ASSERT_TRUE(dialog.WaitFor(WMU_TASK_COMPLETE));
    EXPECT_TRUE(restore.Wait(10s));
  }
  fs::path app_;
};

TEST_F(RestoreTaskTest, RestoresTheEarlierReleaseAndReportsToItsWindow) {
  MessageCollector dialog(/*with_window=*/true);
  CRestore restore(*registry_);
  restore.Post(WMU_SET_OWNER, static_cast<std::int64_t>(dialog.WindowId()));
  restore.Post(WMU_THREAD_ACTION, THREAD_START);
  ASSERT_TRUE(restore.Start());
  auto done = dialog.WaitFor(WMU_TASK_COMPLETE);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->to_window);
  EXPECT_EQ(done->wparam, TASK_RESTORE_COMPLETE);
  const auto progress = dialog.Of(WMU_TOTAL_PROGRESS);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().wparam, 100);
  for (size_t i = 0; i + 1 < progress.size(); ++i) {
    EXPECT_LT(progress[i].wparam, 100) << "100 % comes only with the commit";
  }
  EXPECT_TRUE(dialog.Of(WMU_ERROR).empty());
  EXPECT_TRUE(restore.Wait(10s));
  EXPECT_EQ(Read(dir_ / "app/main.bin"), "release 1");
  EXPECT_FALSE(fs::exists(dir_ / "app/added.bin"));
  EXPECT_EQ(Read(dir_ / "saved/main.bin"), "release 1")
      << "copied, not moved: it may be restored again";
  // The commit: the earlier version and sections are on the disk with the files, the journal is
  // gone and the restore's own backups with it.
  EXPECT_FALSE(platform::ReplacementsAwaitSync());
  EXPECT_NE(Read(dir_ / "updater.ini").find("=1.0\r\n"), std::string::npos)
      << Read(dir_ / "updater.ini");
  CInstalledSections::GetInstance().Reset();
  ASSERT_TRUE(CInstalledSections::GetInstance().Read(CInstalledSections::FilePath()));
  EXPECT_EQ(CInstalledSections::GetInstance().GetVersion("core"), "1.0");
  EXPECT_FALSE(fs::exists(InstallJournalPath()));
  for (const auto& e :
       fs::recursive_directory_iterator(CPaths::GetInstance().GetRollbackFolder())) {
    EXPECT_FALSE(e.is_regular_file()) << e.path() << " is left";
  }
}

TEST_F(RestoreTaskTest, ApplicationThatStaysOpenIsReportedAndNothingIsRestored) {
  for (bool let_close : {false, true}) {
    platform::SpawnOptions opts;
    opts.program = app_.string();
    opts.args = {"30"};
    auto running = platform::Spawn(opts);
    ASSERT_TRUE(running.has_value());
    ASSERT_TRUE(testing::MessageCollector::WaitForCondition(
        [&] { return CFunctions::GetInstance().IsApplicationRunning(app_.string()); }));
    // RUNMODE is "full" by default: the restore asks its dialog, which answers as the test says.
    MessageCollector dialog(/*with_window=*/true);
    dialog.SetReaction([let_close](const ThreadMessage& m) {
      if (const PromptRequest* request = PromptOf(m)) request->Answer(let_close);
    });
    CRestore restore(*registry_);
    restore.Post(WMU_SET_OWNER, static_cast<std::int64_t>(dialog.WindowId()));
    restore.Post(WMU_THREAD_ACTION, THREAD_START);
    ASSERT_TRUE(restore.Start());
    EXPECT_TRUE(restore.Wait(20s));
    EXPECT_EQ(dialog.Of(WMU_CLOSE_APPLICATION).size(), 1u);
    platform::Kill(running->pid, platform::Signal::kKill);
    platform::Wait(running->pid);
    if (!let_close) {
      auto error = dialog.WaitFor(WMU_ERROR);
      ASSERT_TRUE(error) << "the dialog learns that nothing was restored";
      EXPECT_EQ(error->wparam, ERROR_CLOSEAPP);
      EXPECT_EQ(error->text, app_name_);
      EXPECT_TRUE(dialog.Of(WMU_TASK_COMPLETE).empty());
      EXPECT_EQ(Read(dir_ / "app/main.bin"), "release 2");
    } else {
      EXPECT_TRUE(dialog.WaitFor(WMU_TASK_COMPLETE));
      EXPECT_EQ(Read(dir_ / "app/main.bin"), "release 1");
    }
  }
}

// A saved copy that is gone, short or changed since the update sealed it: the restore changes
// nothing (the file it would delete stays too), names the file and completes without 100 %, so
// that the dialog records nothing. Restore information of the older form (no seal) restores a
// changed copy as it finds it; once the saved copy is back, the restore works.
TEST_F(RestoreTaskTest, SavedCopyThatIsGoneOrNotAsSealedRestoresNothing) {
  const fs::path saved = dir_ / "saved/main.bin";
  const std::string sealed = Seal(saved);
  struct Case {
    const char* name;
    std::function<void()> spoil;
    int error;
    fs::path named;
  };
  const Case cases[] = {
      {"deleted", [&] { fs::remove(saved); }, ERROR_COPYFILE, dir_ / "app/main.bin"},
      {"truncated", [&] { Write(saved, "release"); }, ERROR_FILECORRUPT, saved},
      {"changed, same size", [&] { Write(saved, "release X"); }, ERROR_FILECORRUPT, saved},
      {"a folder in its place",
       [&] {
         fs::remove(saved);
         Write(saved / "x", "release 1");
       },
       ERROR_FILECORRUPT, saved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    MessageCollector dialog(/*with_window=*/true);
    ASSERT_NO_FATAL_FAILURE(RestoreToItsEnd(dialog));
    const auto errors = dialog.Of(WMU_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].wparam, c.error);
    EXPECT_EQ(errors[0].text, c.named.string());
    for (const auto& p : dialog.Of(WMU_TOTAL_PROGRESS)) {
      EXPECT_LT(p.wparam, 100);
    }
    ExpectRelease2();
    fs::remove_all(saved);
    Write(saved, "release 1");
  }
  // The older form: no seal, a changed copy is what it restores.
  Write(saved, "release X");
  ASSERT_NO_FATAL_FAILURE(WriteInfo(""));
  {
    MessageCollector dialog(/*with_window=*/true);
    ASSERT_NO_FATAL_FAILURE(RestoreToItsEnd(dialog));
    EXPECT_TRUE(dialog.Of(WMU_ERROR).empty());
    EXPECT_EQ(Read(dir_ / "app/main.bin"), "release X");
  }
  Write(dir_ / "app/main.bin", "release 2");
  Write(dir_ / "app/added.bin", "new in 2");
  Write(saved, "release 1");
  ASSERT_NO_FATAL_FAILURE(WriteInfo(sealed));
  MessageCollector dialog(/*with_window=*/true);
  ASSERT_NO_FATAL_FAILURE(RestoreToItsEnd(dialog));
  EXPECT_TRUE(dialog.Of(WMU_ERROR).empty());
  EXPECT_EQ(Read(dir_ / "app/main.bin"), "release 1");
  EXPECT_FALSE(fs::exists(dir_ / "app/added.bin"));
}

// Every write of the restore's end is checked: a failed flush of what it put back, a failed write
// of the version, of the installed sections or of the journal's removal rolls the restore back.
// The dialog learns it (an error naming the file, before the completion, and no 100 %), and the
// later release and its version stay on the disk.
TEST_F(RestoreTaskTest, WriteOfTheCommitThatFailsRollsTheRestoreBack) {
  struct Case {
    const char* name;
    const char* call;
    std::string path;  // a text of the failing call's path
    int error;
    std::string named;
  };
  const std::string ini = (dir_ / "updater.ini").string();
  const Case cases[] = {
      {"the files' flush", "syncfs", (dir_ / "app").string(), ERROR_COPYFILE, app_.string()},
      {"the removal's flush", "fsync", (dir_ / "app").string(), ERROR_COPYFILE, app_.string()},
      {"the version's write", "write", "updater.ini", ERROR_WRITEFILE, ini},
      {"the version's flush", "fsync", "updater.ini", ERROR_WRITEFILE, ini},
      {"the sections' write", "write", "sections_", ERROR_WRITEFILE,
       CInstalledSections::FilePath()},
      {"the journal's removal", "unlink", "installjournal.txt", ERROR_WRITEFILE,
       InstallJournalPath()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::EnvGuard fault;
    fault.Set("CORVANE_FAULT_ROOTS", "/");
    fault.Set("CORVANE_FAULT_CALL", c.call);
    fault.Set("CORVANE_FAULT_PATH", c.path);
    fault.Set("CORVANE_FAULT_AT", "1");
    fault.Set("CORVANE_FAULT_ERROR", "EIO");
    platform::ReloadFaultInjectionForTests();
    MessageCollector dialog(/*with_window=*/true);
    ASSERT_NO_FATAL_FAILURE(RestoreToItsEnd(dialog));
    std::vector<std::pair<std::uint32_t, std::string>> order;
    for (const auto& m : dialog.All()) {
      if (m.message == WMU_ERROR) order.emplace_back(m.message, m.text);
      if (m.message == WMU_TASK_COMPLETE) order.emplace_back(m.message, "");
      if (m.message == WMU_TOTAL_PROGRESS) {
        EXPECT_LT(m.wparam, 100);
      }
    }
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], std::make_pair(std::uint32_t{WMU_ERROR}, c.named));
    EXPECT_EQ(order[1].first, std::uint32_t{WMU_TASK_COMPLETE});
    EXPECT_EQ(dialog.Of(WMU_ERROR)[0].wparam, c.error);
    platform::ReloadFaultInjectionForTests();
    ExpectRelease2();
    EXPECT_NE(LogText().find("CRestore: the restore is rolled back"), std::string::npos);
  }
  platform::ReloadFaultInjectionForTests();  // the variables are gone again
}

// A journal on the disk is an installation or a restore that is not rolled back whole: no
// restore starts over it, and it stays.
TEST_F(RestoreTaskTest, UnfinishedJournalRefusesTheRestore) {
  Write(InstallJournalPath(), "0\t/a\t/b\n");
  MessageCollector dialog(/*with_window=*/true);
  ASSERT_NO_FATAL_FAILURE(RestoreToItsEnd(dialog));
  const auto errors = dialog.Of(WMU_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].wparam, ERROR_WRITEFILE);
  EXPECT_EQ(errors[0].text, InstallJournalPath());
  EXPECT_EQ(Read(InstallJournalPath()), "0\t/a\t/b\n");
  EXPECT_EQ(Read(dir_ / "app/main.bin"), "release 2");
}

}  // namespace
}  // namespace brelvo
