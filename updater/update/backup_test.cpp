#include "updater/update/backup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "updater/core/thread_messages.h"
#include "updater/update/restore_journal.h"
#include "updater/update/task_fixture.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MessageCollector;

class BackupTest : public testing::TaskFixture {
 protected:
  // Runs one request on a new backup and waits for its completion.
  void BackUp(const std::function<void(CBackUp&)>& request) {
    MessageCollector owner;
    CBackUp backup;
    backup.SetOwner(owner.ThreadId());
    ASSERT_TRUE(backup.Start());
    request(backup);
    ASSERT_TRUE(owner.WaitFor(WMU_BACKUP_COMPLETE));
    EXPECT_FALSE(owner.WaitUntil(
        [](const auto& all) {
          int n = 0;
          for (const auto& r : all) n += r.message == WMU_BACKUP_COMPLETE;
          return n > 1;
        },
        50ms))
        << "one completion per request";
  }
  const CJournalEntry& Entry(int i) { return CRestoreJournal::GetInstance().GetEntry(i); }
};

TEST_F(BackupTest, BackupPathsStayInsideTheRollbackFolder) {
  std::string rollback = CPaths::GetInstance().GetRollbackFolder();
  EXPECT_EQ(BackupPathFor("/opt/shop/app.exe"), rollback + "opt/shop/app.exe");
  EXPECT_EQ(BackupPathFor("\\opt\\shop\\..\\x.ini"), rollback + "opt/x.ini");
  EXPECT_EQ(BackupPathFor("/../../etc/passwd"), rollback + "etc/passwd");
  EXPECT_EQ(BackupPathFor("/"), "");
  EXPECT_EQ(BackupPathFor(""), "");
}

TEST_F(BackupTest, JournalKeepsTheStateBeforeTheInstallation) {
  CRestoreJournal& journal = CRestoreJournal::GetInstance();
  fs::path ini = dir_ / "app/app.ini";
  Write(ini, "[a]\r\nk=1\r\n");
  // Two INI items for the same file: one copy, made before the first.
  BackUp([&](CBackUp& b) { b.BackUpFiles(ini.string()); });
  // The installation replaces a file whole, never in place.
  Write(dir_ / "app/app.ini.new", "[a]\r\nk=2\r\n");
  fs::rename(dir_ / "app/app.ini.new", ini);
  BackUp([&](CBackUp& b) { b.BackUpFiles(ini.string()); });
  ASSERT_EQ(journal.GetEntryCount(), 1);
  EXPECT_EQ(Entry(0).kind, ROLLBACKACTION_COPY);
  EXPECT_EQ(Read(Entry(0).first), "[a]\r\nk=1\r\n");

  // A file the installation creates, then changes again: only the delete entry.
  fs::path fresh = dir_ / "app/new.dll";
  BackUp([&](CBackUp& b) { b.BackUpFiles(fresh.string()); });
  Write(fresh, "new");
  BackUp([&](CBackUp& b) { b.BackUpFiles(fresh.string()); });
  // A register action: only an unregister entry, nothing copied.
  BackUp([&](CBackUp& b) { b.BackUpRegistration(fresh.string()); });
  ASSERT_EQ(journal.GetEntryCount(), 3);
  EXPECT_EQ(Entry(1).kind, ROLLBACKACTION_DELETE);
  EXPECT_EQ(Entry(1).first, fresh.string());
  EXPECT_EQ(Entry(2).kind, ROLLBACKACTION_UNREGISTER);

  // Registry values: the first backup of a key counts; a missing value is recorded as such.
  const std::string key = "HKEY_CURRENT_USER\\Software\\App\\Count";
  ASSERT_FALSE(
      registry_->SetDword(platform::RegistryHive::kCurrentUser, "Software\\App", "Count", 9));
  BackUp([&](CBackUp& b) { b.BackUpRegistry(*registry_, key); });
  BackUp([&](CBackUp& b) { b.BackUpRegistry(*registry_, key); });
  BackUp(
      [&](CBackUp& b) { b.BackUpRegistry(*registry_, "HKEY_CURRENT_USER\\Software\\App\\None"); });
  ASSERT_EQ(journal.GetEntryCount(), 5);
  EXPECT_EQ(Entry(3).second, "9");
  EXPECT_EQ(Entry(3).prior, (RegistryPrior{"dword", true}));
  EXPECT_EQ(Entry(4).second, "");
  ASSERT_TRUE(Entry(4).prior);
  EXPECT_FALSE(Entry(4).prior->existed);
}

TEST_F(BackupTest, FolderBackupLeavesOutExcludedExtensions) {
  LoadDescription(
      "<UPDATEINFO><GENERAL><VERSION>2</VERSION><ROLLBACKEXCLUDEEXT>log;.tmp</ROLLBACKEXCLUDEEXT>"
      "</GENERAL></UPDATEINFO>");
  Write(dir_ / "app/data/keep.txt", "keep");
  Write(dir_ / "app/data/deep/run.log", "log");
  Write(dir_ / "app/data/x.tmp", "tmp");
  BackUp([&](CBackUp& b) { b.BackUpFolder((dir_ / "app/data").string()); });
  ASSERT_EQ(CRestoreJournal::GetInstance().GetEntryCount(), 1);
  fs::path saved = Entry(0).first;
  EXPECT_EQ(Read(saved / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(saved / "deep/run.log"));
  EXPECT_FALSE(fs::exists(saved / "x.tmp"));
}

// One backup thread serves all the items of an installing step: a request whose copy fails
// (no entry) does not carry over to the next one, which completes once, after its copy.
TEST_F(BackupTest, OneBackupThreadServesRequestsInARowAfterAFailedCopy) {
  fs::path blocked = dir_ / "app/sub/blocked.bin";
  fs::path fine = dir_ / "app/sub2/fine.bin";
  Write(blocked, "old blocked");
  Write(fine, std::string(2 * 1024 * 1024, 'f'));  // larger than a block: the worker's thread
  fs::path saved_fine = BackupPathFor(fine.string());
  // A file where the backup's folder must go.
  Write(fs::path(BackupPathFor(blocked.string())).parent_path(), "in the way");

  MessageCollector owner;
  CBackUp backup;
  backup.SetOwner(owner.ThreadId());
  ASSERT_TRUE(backup.Start());
  auto completions = [](const std::vector<testing::Received>& all) {
    return std::count_if(all.begin(), all.end(),
                         [](const auto& r) { return r.message == WMU_BACKUP_COMPLETE; });
  };
  auto request = [&](const std::function<void()>& call, long n) {
    call();
    ASSERT_TRUE(owner.WaitUntil([&](const auto& all) { return completions(all) >= n; }));
  };
  request([&] { backup.BackUpFiles(blocked.string()); }, 1);
  EXPECT_EQ(CRestoreJournal::GetInstance().GetEntryCount(), 0) << "a failed copy adds nothing";
  EXPECT_NE(owner.Of(WMU_BACKUP_COMPLETE).at(0).wparam, 0)
      << "the owner learns that there is no backup";
  request([&] { backup.BackUpFiles(fine.string()); }, 2);
  ASSERT_EQ(CRestoreJournal::GetInstance().GetEntryCount(), 1);
  EXPECT_EQ(Entry(0).first, saved_fine.string());
  EXPECT_EQ(Read(saved_fine), Read(fine)) << "recorded only once the copy is whole";
  request([&] { backup.BackUpFiles((dir_ / "app/new.bin").string()); }, 3);
  EXPECT_EQ(CRestoreJournal::GetInstance().GetEntryCount(), 2);
  EXPECT_FALSE(owner.WaitUntil([&](const auto& all) { return completions(all) > 3; }, 100ms))
      << "one completion per request";
}

// A file that stays in place (the requests of CBackUp: before an INI write, an attribute change
// or a delete) is backed up by a copy with its mode and times, never a second name of it; the
// synchronous backup of a run of copies, whose files are then replaced by a rename, is a second
// name of the file on its file system and reports why it could not be made.
TEST_F(BackupTest, InPlaceFilesAreCopiedReplacedOnesLinked) {
  fs::path file = dir_ / "app/lib.so";
  Write(file, "old library");
  fs::permissions(file, fs::perms(0540));
  fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(30));
  BackUp([&](CBackUp& b) { b.BackUpFiles(file.string()); });
  ASSERT_EQ(CRestoreJournal::GetInstance().GetEntryCount(), 1);
  EXPECT_FALSE(fs::equivalent(Entry(0).first, file));
  EXPECT_EQ(Read(Entry(0).first), "old library");
  EXPECT_EQ(fs::status(Entry(0).first).permissions(), fs::perms(0540));
  EXPECT_EQ(fs::last_write_time(Entry(0).first), fs::last_write_time(file));

  fs::path other = dir_ / "app/other.so";
  Write(other, "other");
  std::int64_t copied = 0;
  EXPECT_EQ(BackUpFileNow(other.string(), &copied), 0);
  EXPECT_EQ(BackUpFileNow(other.string(), &copied), 0) << "recorded once";
  EXPECT_EQ(copied, 0) << "a link copies nothing";
  ASSERT_EQ(CRestoreJournal::GetInstance().GetEntryCount(), 2);
  EXPECT_TRUE(fs::equivalent(Entry(1).first, other));

  fs::path blocked = dir_ / "app/sub/blocked.so";
  Write(blocked, "blocked");
  Write(fs::path(BackupPathFor(blocked.string())).parent_path(), "in the way");
  EXPECT_EQ(BackUpFileNow(blocked.string(), &copied), ERROR_COPYFILE);
  EXPECT_EQ(CRestoreJournal::GetInstance().GetEntryCount(), 2);

  // Nothing there yet, two folders deep: the folders the installation makes are recorded before
  // the file, in the form that removes them only once they are empty again.
  fs::path made = dir_ / "app/new/deeper/made.so";
  EXPECT_EQ(BackUpFileNow(made.string(), &copied), 0);
  ASSERT_EQ(CRestoreJournal::GetInstance().GetEntryCount(), 5);
  EXPECT_EQ(Entry(2).first, (dir_ / "app/new/").string());
  EXPECT_EQ(Entry(3).first, (dir_ / "app/new/deeper/").string());
  EXPECT_EQ(Entry(4).first, made.string());
}

}  // namespace
}  // namespace brelvo
