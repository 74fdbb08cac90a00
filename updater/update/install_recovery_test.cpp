#include <gtest/gtest.h>

#include <fstream>

#include "platform/process.h"
#include "platform/replace_file.h"
#include "updater/core/run_state.h"
#include "updater/update/install_journal_file.h"
#include "updater/update/restore_journal.h"
#include "updater/update/stuck_release_fixture.h"
#include "updater/update/task_fixture.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;

class InstallRecoveryTest : public testing::TaskFixture {};

// An updater killed (SIGKILL) in the middle of an installation of many files: the next run
// rolls back from the saved journal, and every file is the earlier release's again.
TEST_F(InstallRecoveryTest, KilledInstallationIsRolledBackByTheNextRun) {
  const testing::StuckRelease release(dir_);
  Write(dir_ / "updatefile.xml",
        "<UPDATEINFO><GENERAL><VERSION>2.0</VERSION>"
        "<ENABLEROLLBACK>true</ENABLEROLLBACK><SELFUPDATE>false</SELFUPDATE>"
        "</GENERAL><FILES>" +
            release.Files() + "</FILES></UPDATEINFO>");

  platform::SpawnOptions opts;
  opts.program = INSTALL_RUNNER_PATH;
  opts.args = {app_name_, dir_.string(), (dir_ / "updatefile.xml").string()};
  auto runner = platform::Spawn(opts);
  ASSERT_TRUE(runner.has_value());
  ASSERT_NO_FATAL_FAILURE(release.KillAtTheStuckFile(runner->pid));
  ASSERT_TRUE(fs::exists(InstallJournalPath()));

  // The next run, for the same application and version.
  EXPECT_EQ(RollBackInterruptedInstallation(*registry_), Recovery::kRolledBack);
  release.ExpectTheEarlierRelease();
  EXPECT_FALSE(fs::exists(InstallJournalPath()));
  EXPECT_EQ(RollBackInterruptedInstallation(*registry_), Recovery::kNone)
      << "nothing left to recover";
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

  EXPECT_EQ(RollBackInterruptedInstallation(*registry_), Recovery::kRolledBack);
  EXPECT_EQ(Read(changed), "release 1");
  EXPECT_FALSE(fs::exists(added));
  EXPECT_EQ(Read(dir_ / "app" / "cut"), "kept");
  EXPECT_FALSE(fs::exists(InstallJournalPath()));
}

// A journal is read whole or not acted on: a line before its end that is not understood keeps it
// (with the backups) and changes nothing, never "nothing to undo"; what follows its first zero
// byte was written after its last flush and guards no change. Once it is mended, the recovery
// puts the earlier release back, the settings file with it, and the backup of the settings file
// (it holds passwords) goes with the journal.
TEST_F(InstallRecoveryTest, JournalThatCannotBeReadWholeIsKept) {
  const fs::path app = dir_ / "app";
  const fs::path rollback = CPaths::GetInstance().GetRollbackFolder();
  const std::string settings = (app / "update" / "updater.ini").string();
  CRunState::GetInstance().SetSettingsFile(settings);
  Write(rollback / "a", "release 1");
  Write(rollback / "settings.ini", "[APPLICATION]\r\nversion=1.0\r\n");
  Write(app / "a", "release 2");
  Write(settings, "[APPLICATION]\r\nversion=2.0\r\n");
  const std::string copy = "0\t" + (rollback / "a").string() + "\t" + (app / "a").string() + "\n";
  const std::string ini = "0\t" + (rollback / "settings.ini").string() + "\t" + settings + "\n";
  for (const std::string& damaged :
       {copy + "9\tno such kind\t\n" + ini, copy + "0\tonly two\n" + ini}) {
    Write(InstallJournalPath(), damaged);
    EXPECT_EQ(RollBackInterruptedInstallation(*registry_), Recovery::kIncomplete);
    EXPECT_EQ(UnrecoveredFiles(), std::vector<std::string>{InstallJournalPath()});
    EXPECT_EQ(Read(app / "a"), "release 2") << "nothing changes";
    EXPECT_EQ(Read(InstallJournalPath()), damaged);
    EXPECT_NE(LogText().find("of its journal is not understood"), std::string::npos);
  }
  Write(InstallJournalPath(), copy + ini + std::string(300, '\0') + "0\tgarbage\n");
  EXPECT_EQ(RollBackInterruptedInstallation(*registry_), Recovery::kRolledBack);
  EXPECT_EQ(Read(app / "a"), "release 1");
  EXPECT_EQ(Read(settings), "[APPLICATION]\r\nversion=1.0\r\n");
  EXPECT_FALSE(fs::exists(rollback / "settings.ini")) << "no copy of the settings file stays";
  EXPECT_TRUE(fs::exists(rollback / "a")) << "the other backups stay";
  EXPECT_FALSE(fs::exists(InstallJournalPath()));
  CRunState::GetInstance().SetSettingsFile("");
}

// An updater killed between making a new file's link (or temporary file) beside its target and
// renaming it over the target leaves a hidden name in the application folder: the recovery
// removes those names of the files the journal names, and no file of another name.
TEST_F(InstallRecoveryTest, LeftoversBesideTheFilesOfTheJournalAreRemovedAndNothingElse) {
  const fs::path app = dir_ / "app";
  const fs::path backup = fs::path(CPaths::GetInstance().GetRollbackFolder()) / "a";
  Write(backup, "release 1");
  Write(app / "a", "release 2");
  CRestoreJournal& journal = CRestoreJournal::GetInstance();
  journal.DeleteEntries();
  ASSERT_TRUE(journal.AddCopy(backup.string(), (app / "a").string()));
  ASSERT_TRUE(journal.AddDelete((app / "added").string()));
  ASSERT_TRUE(SaveInstallJournal());
  journal.DeleteEntries();
  fs::create_hard_link(app / "a", app / ".a.~link");
  Write(app / ".a.~new", "half of release 2");
  Write(app / ".added.~link", "release 2");
  // The user's files, of names like ours but of no file the journal names.
  for (const char* name : {".notes.~link", ".notes.~new", ".a.~link.txt", "a.~link"}) {
    Write(app / name, "the user's");
  }

  EXPECT_EQ(RollBackInterruptedInstallation(*registry_), Recovery::kRolledBack);
  EXPECT_EQ(Read(app / "a"), "release 1");
  for (const char* name : {".a.~link", ".a.~new", ".added.~link", "added"}) {
    EXPECT_FALSE(fs::exists(app / name)) << name;
  }
  for (const char* name : {".notes.~link", ".notes.~new", ".a.~link.txt", "a.~link"}) {
    EXPECT_EQ(Read(app / name), "the user's") << name;
  }
}

// A recovery that cannot put one file back (a folder stands in its place) keeps the journal and
// the backups and names the file; no other record may replace the journal in that run. Once the
// block is gone, the next recovery brings the earlier release back whole.
TEST_F(InstallRecoveryTest, RecoveryBlockedByOneFileKeepsItsRecordUntilItSucceeds) {
  const fs::path app = dir_ / "app";
  CRestoreJournal& journal = CRestoreJournal::GetInstance();
  journal.DeleteEntries();
  for (const char* name : {"a", "b"}) {
    const fs::path backup = fs::path(CPaths::GetInstance().GetRollbackFolder()) / name;
    Write(backup, std::string("release 1 of ") + name);
    ASSERT_TRUE(journal.AddCopy(backup.string(), (app / name).string()));
    Write(app / name, "release 2");
  }
  ASSERT_TRUE(journal.AddDelete((app / "added").string()));
  Write(app / "added", "release 2");
  ASSERT_TRUE(SaveInstallJournal());
  journal.DeleteEntries();
  fs::remove(app / "b");
  Write(app / "b" / "in the way", "");

  EXPECT_EQ(RollBackInterruptedInstallation(*registry_), Recovery::kIncomplete);
  EXPECT_EQ(UnrecoveredFiles(), std::vector<std::string>{(app / "b").string()});
  EXPECT_EQ(Read(app / "a"), "release 1 of a") << "the others are put back";
  EXPECT_FALSE(fs::exists(app / "added"));
  EXPECT_NE(LogText().find("CRollback::PerformAction: not restored " + (app / "b").string()),
            std::string::npos);
  EXPECT_NE(LogText().find("INTERRUPTED INSTALLATION NOT ROLLED BACK WHOLE"), std::string::npos);
  EXPECT_TRUE(fs::exists(fs::path(CPaths::GetInstance().GetRollbackFolder()) / "b"))
      << "the backups are kept";
  EXPECT_TRUE(DiscardInstallJournal());  // as a later rollback of this run would
  ASSERT_TRUE(fs::exists(InstallJournalPath())) << "the earlier installation's record is kept";

  fs::remove_all(app / "b");
  EXPECT_EQ(RollBackInterruptedInstallation(*registry_), Recovery::kRolledBack);
  EXPECT_TRUE(UnrecoveredFiles().empty());
  EXPECT_EQ(Read(app / "a"), "release 1 of a");
  EXPECT_EQ(Read(app / "b"), "release 1 of b");
  EXPECT_FALSE(fs::exists(InstallJournalPath()));
}

// The station configures the release it names as the version, so the run after a cut-off may
// look for its journal in another version's folder: journals there are recovered too.
TEST_F(InstallRecoveryTest, JournalInTheFolderOfAnotherVersionIsRecoveredToo) {
  const fs::path app = dir_ / "app";
  const fs::path other =
      fs::path(CPaths::GetInstance().GetUpdaterTempRoot()).parent_path().parent_path() / "0.9";
  Write(other / "rollback" / "a", "release 1");
  Write(app / "a", "release 2");
  Write(other / "installjournal.txt",
        "0\t" + (other / "rollback" / "a").string() + "\t" + (app / "a").string() + "\n");

  EXPECT_EQ(RollBackInterruptedInstallation(*registry_), Recovery::kRolledBack);
  EXPECT_EQ(Read(app / "a"), "release 1");
  EXPECT_FALSE(fs::exists(other / "installjournal.txt"));
  EXPECT_FALSE(platform::ReplacementsAwaitSync())
      << "what the journal undid is on the disk before the journal goes";
}

}  // namespace
}  // namespace brelvo
