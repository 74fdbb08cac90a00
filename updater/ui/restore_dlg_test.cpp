/*
 * Drives the restore dialog by its buttons against real files and reads the outcome back from the
 * disk. The fixture writes settings for an installed 1.2, finds the temporary folder from them and
 * runs a message thread on Qt's event loop, all before a dialog is made. Release then lays out a
 * release folder with its record and saved copies, and Restore presses the button and waits. Error
 * boxes are modal, so the code that answers one is set up before the press. The tests cover the
 * choice of release, a full restore, a blocked file with a second try, and damaged records.
 */
#include "updater/ui/restore_dlg.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <utility>
#include <vector>

#include "updater/core/log.h"
#include "updater/ui/dialog_results.h"
#include "updater/ui/dialog_test_env.h"
#include "updater/ui/message_dialogs.h"
#include "updater/ui/qt_pump.h"
#include "updater/ui/ui_test_support.h"
#include "updater/ui/ui_text.h"
#include "updater/update/backup_seal.h"
#include "updater/update/installed_sections.h"

namespace brelvo {
namespace {

// Handles nothing itself: it gives the test's thread a message target, and the dialog gets its
// messages as a window of it.
class Pump : public MessageThread {
 protected:
  void OnMessage(const ThreadMessage&) override {}
};

class RestoreDialog : public testing::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // The process id makes the application's name differ between test processes that run at the
    // same time.
    app_ = "RestoreApp" + std::to_string(getpid());
    app_dir_ = dir_ / "app";
    std::filesystem::create_directories(app_dir_);
    // Version 1.2 is what the releases of the tests are compared with. LOCATION names the program
    // file, not its folder.
    UseSettings("[APPLICATION]\nNAME=" + app_ +
                "\nVERSION=1.2\nLOCATION=" + (app_dir_ / "till").string() + "\n");
    ASSERT_TRUE(CPaths::GetInstance().InitUpdatePaths());
    // The first parent_path takes off the trailing separator, the second the version folder;
    // Release puts its version folders into what is left.
    temp_ = std::filesystem::path(CPaths::GetInstance().GetUpdaterTempRoot())
                .parent_path()
                .parent_path();
    ASSERT_TRUE(PumpOnQtEventLoop(pump_, [] {}));
  }
  void TearDown() override {
    pump_.PostQuit();
    // A few rounds of events let the message thread take the quit before the files go.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    // These two lie outside the files a single test names, and a release or sections file left
    // behind would change what the next test finds.
    std::filesystem::remove_all(temp_);
    std::filesystem::remove(CInstalledSections::FilePath());
    // One test opens its log in dir_, so the log is closed before the base class cleans up.
    CLog::GetInstance().Close();
    DialogTest::TearDown();
  }
  // A release folder with restore information that copies saved copies of `files` (name,
  // content) back into the program's folder. A name may hold "\" as a description writes it
  // ("data\prices.db"), joined to the folder's path as the installation joins them.
  void Release(const std::string& version, bool with_info,
               const std::vector<std::pair<std::string, std::string>>& files = {{"till", ""}},
               bool sealed = false) {
    const auto folder = temp_ / version;
    std::filesystem::create_directories(folder / "rollback");
    if (!with_info) return;
    // Widens byte by byte, which is right for ASCII alone; the names and paths used here have to
    // keep to that.
    auto wide = [](const std::string& text) { return std::u16string(text.begin(), text.end()); };
    std::u16string xml = u"<RESTOREINFO version=\"" + wide(version) +
                         u"\">\r\n  <SECTIONS>\r\n    <SECTION name=\"prices\" version=\"" +
                         wide(version) + u"\" />\r\n  </SECTIONS>\r\n  <ACTIONS>\r\n";
    for (const auto& [name, content] : files) {
      // The copy is saved under the bare file name: "data\menu" becomes rollback/menu. Two files
      // of the same name in different folders would share one copy.
      const std::string backup = (folder / "rollback" / CPaths::GetFileName(name)).string();
      // The unnamed stream closes at the end of the statement, so the content is on the disk when
      // SealOf reads it.
      std::ofstream(backup) << content;
      std::string seal;
      if (sealed) {
        const BackupSeal s = SealOf(backup).value();
        seal = " size=\"" + std::to_string(s.size) + "\" sha256=\"" + s.sha256 + "\"";
      }
      xml += u"    <ACTION type=\"copy\" old=\"" + wide(backup) + u"\" new=\"" +
             wide(app_dir_.string() + "/" + name) + u"\"" + wide(seal) + u" />\r\n";
    }
    xml += u"  </ACTIONS>\r\n</RESTOREINFO>";
    std::ofstream out(folder / "restoreinfo.xml", std::ios::binary);
    // The record is UTF-16 with the low byte first: after the mark FF FE, "<" is written as 3C 00.
    out << "\xFF\xFE";
    for (char16_t c : xml) out << static_cast<char>(c & 0xFF) << static_cast<char>(c >> 8);
  }
  // Presses Restore and waits until the restore has ended; whether it did.
  bool Restore(CRestoreDlg& dlg) {
    dlg.findChild<QPushButton*>("restore")->click();
    return testing::WaitUntil([&] { return !dlg.IsRestoring(); });
  }
  std::string app_;
  std::filesystem::path app_dir_, temp_;
  Pump pump_;
};

TEST_F(RestoreDialog, OffersTheHighestRestorableReleaseBelowTheInstalledOne) {
  EXPECT_EQ(CRestoreDlg::EarlierVersion(), "0.0.0.0");
  {
    CRestoreDlg dlg(platform::RegistryStore::Default());
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);  // nothing to restore: closes at once
  }
  Release("1.0", true);
  Release("1.1.5", true);
  Release("1.1.9", false);  // no restore information
  Release("1.10", true);    // above the installed 1.2 (numbers, not texts, compare)
  Release("1.3", true);
  // By its number 1.1.9 would win, so the result also shows that a folder without a record does
  // not count.
  EXPECT_EQ(CRestoreDlg::EarlierVersion(), "1.1.5");
}

TEST_F(RestoreDialog, RestoreBringsBackTheEarlierReleaseAndRecordsIt) {
  std::ofstream(app_dir_ / "till") << "release 1.2";
  Release("1.1", true, {{"till", "release 1.1"}});
  CRestoreDlg dlg(platform::RegistryStore::Default());
  dlg.show();
  EXPECT_TRUE(dlg.findChild<QLabel*>("explanation")->text().contains("1.1"));
  EXPECT_TRUE(testing::SaveScreenshot(dlg, "restore_dialog"));
  dlg.findChild<QPushButton*>("restore")->click();
  // click() returns with the task started and its completion not yet handled, so the state during
  // a restore can be checked here.
  EXPECT_FALSE(dlg.findChild<QPushButton*>("close")->isEnabled());
  dlg.reject();  // Escape does nothing while restoring
  EXPECT_TRUE(dlg.isVisible());
  QElapsedTimer waited;
  waited.start();
  // Gives up after 20 seconds, so a task that hangs fails the assertion below instead of blocking
  // the run.
  while (dlg.IsRestoring() && waited.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ASSERT_FALSE(dlg.IsRestoring());
  EXPECT_EQ(Read((app_dir_ / "till").string()), "release 1.1");
  EXPECT_EQ(dlg.findChild<QProgressBar*>("progress")->value(), 100);
  EXPECT_TRUE(dlg.findChild<QPushButton*>("close")->isEnabled());
  EXPECT_FALSE(dlg.findChild<QPushButton*>("restore")->isEnabled());
  // The settings began with VERSION=1.2, so this text can only have come from the restore.
  EXPECT_NE(Read(CRunState::GetInstance().GetSettingsFile()).find("VERSION=1.1"),
            std::string::npos);
  // The list in memory is emptied and read again, so the check is about the file and not about
  // what the restore left in the object.
  CInstalledSections::GetInstance().Reset();
  ASSERT_TRUE(CInstalledSections::GetInstance().Read(CInstalledSections::FilePath()));
  EXPECT_EQ(CInstalledSections::GetInstance().GetVersion("prices"), "1.1");
}

// A folder put in a file's place blocks the restore of that file, even as root. The restore
// changes nothing at all (it would leave a mix of both releases), names the blocked file (its
// path in the platform's form), records nothing as restored and keeps what it restores from; once
// the block is gone, Restore pressed again brings the release back whole.
TEST_F(RestoreDialog, FileThatCannotBePutBackIsReportedAndTheRestoreCanRunAgain) {
  ASSERT_TRUE(CLog::GetInstance().Open((dir_ / "restore.log").string(), false));
  const std::filesystem::path blocked = app_dir_ / "data" / "menu";
  std::ofstream(app_dir_ / "till") << "release 1.2";
  // The folder standing where the file belongs is not empty, so a plain delete cannot clear it
  // away.
  std::filesystem::create_directories(blocked / "in the way");
  // "till" comes first in the record and could be put back before "menu" fails, which is why its
  // content is checked after the failed try.
  Release("1.1", true, {{"till", "release 1.1"}, {"data\\menu", "menu 1.1"}});
  const std::string settings = Read(CRunState::GetInstance().GetSettingsFile());
  CRestoreDlg dlg(platform::RegistryStore::Default());
  dlg.show();
  QStringList box;  // caption, explanation and more-information text of each error box
  QStringList mixed;
  auto answer = testing::OnNextModal<CErrorDlg>([&](CErrorDlg& e) {
    box << e.windowTitle() << e.ExplanationControl()->Text() << e.MoreControl()->Text();
    // The further part of the box is opened before its texts are searched for paths that mix "/"
    // and "\".
    QTest::mouseClick(e.Button(kIdMoreButton), Qt::LeftButton);
    mixed = testing::TextsWithMixedSeparators(e);
    e.Button(1020)->click();
  });

  ASSERT_TRUE(Restore(dlg));
  // One box adds three texts, so this also proves that exactly one was shown.
  ASSERT_EQ(box.size(), 3);
  EXPECT_EQ(box[0], "Can't copy file");
  EXPECT_EQ(box[1], "The file menu can't be copied.");
  EXPECT_TRUE(box[2].contains(Q(blocked.string()))) << box[2].toStdString();
  EXPECT_EQ(mixed.join(QStringLiteral("\n")).toStdString(), "");
  EXPECT_EQ(Read((app_dir_ / "till").string()), "release 1.2") << "nothing changes";
  EXPECT_FALSE(dlg.IsDone());
  EXPECT_EQ(Read(CRunState::GetInstance().GetSettingsFile()), settings) << "no version recorded";
  EXPECT_FALSE(std::filesystem::exists(CInstalledSections::FilePath())) << "no sections recorded";
  EXPECT_EQ(Read((temp_ / "1.1" / "rollback" / "menu").string()), "menu 1.1");
  EXPECT_EQ(CRestoreDlg::EarlierVersion(), "1.1") << "its restore information is still offered";
  EXPECT_TRUE(dlg.findChild<QPushButton*>("restore")->isEnabled());
  EXPECT_TRUE(dlg.findChild<QPushButton*>("close")->isEnabled());

  std::filesystem::remove_all(blocked);
  // Should a box appear after all, it is closed and recorded, so the test fails on the count and
  // does not hang.
  auto no_second_box = testing::OnNextModal<CErrorDlg>([&](CErrorDlg& e) {
    box << e.windowTitle();
    e.Button(1020)->click();
  });
  ASSERT_TRUE(Restore(dlg));
  EXPECT_EQ(box.size(), 3) << "no error this time";
  EXPECT_EQ(Read(blocked.string()), "menu 1.1");
  EXPECT_EQ(Read((app_dir_ / "till").string()), "release 1.1");
  EXPECT_NE(Read(CRunState::GetInstance().GetSettingsFile()).find("VERSION=1.1"),
            std::string::npos);
  CInstalledSections::GetInstance().Reset();
  ASSERT_TRUE(CInstalledSections::GetInstance().Read(CInstalledSections::FilePath()));
  EXPECT_EQ(CInstalledSections::GetInstance().GetVersion("prices"), "1.1");
  EXPECT_FALSE(dlg.findChild<QPushButton*>("restore")->isEnabled());
  EXPECT_TRUE(dlg.IsDone());
}

// Spoilt records refuse the restore before anything changes: the restore information empty, cut
// short, not XML or a folder in its place, a saved copy deleted, truncated or changed since the
// update sealed it, the installed-sections file cut short. The error box names the file, the
// release and its version stay, and Restore can be pressed again.
TEST_F(RestoreDialog, SpoiltRecordRefusesTheRestoreAndTheBoxNamesTheFile) {
  std::ofstream(app_dir_ / "till") << "release 1.2";
  const auto info = temp_ / "1.1" / "restoreinfo.xml";
  const auto saved = temp_ / "1.1" / "rollback" / "till";
  const std::string sections = CInstalledSections::FilePath();
  struct Case {
    const char* name;
    // Gets the bytes of the undamaged record, from which the cutting cases make their shorter
    // ones.
    std::function<void(const std::string& whole)> spoil;
    const char* title;
    std::string file;  // its name, as the explanation shows it
  };
  auto write = [](const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  };
  // Forty bytes are the mark and 19 characters, which ends inside the word "version"; two bytes
  // less lose just the final ">". Of the saved copies, "release" is shorter than the sealed
  // "release 1.1", while "release X.Y" has the same 11 bytes, so there the hash alone shows the
  // change.
  const std::vector<Case> cases = {
      {"empty", [&](const std::string&) { write(info, ""); }, "File is corrupt", "restoreinfo.xml"},
      {"cut after 40 bytes", [&](const std::string& w) { write(info, w.substr(0, 40)); },
       "File is corrupt", "restoreinfo.xml"},
      {"cut in the middle", [&](const std::string& w) { write(info, w.substr(0, w.size() / 2)); },
       "File is corrupt", "restoreinfo.xml"},
      {"cut 2 bytes short", [&](const std::string& w) { write(info, w.substr(0, w.size() - 2)); },
       "File is corrupt", "restoreinfo.xml"},
      {"not XML", [&](const std::string&) { write(info, "no record at all"); }, "File is corrupt",
       "restoreinfo.xml"},
      {"a folder in its place",
       [&](const std::string&) {
         // The file has to go first, as a folder cannot be made under a name that a file holds.
         std::filesystem::remove(info);
         std::filesystem::create_directories(info / "x");
       },
       "File is corrupt", "restoreinfo.xml"},
      {"its backup deleted", [&](const std::string&) { std::filesystem::remove(saved); },
       "Can't copy file", "till"},
      {"its backup truncated", [&](const std::string&) { write(saved, "release"); },
       "File is corrupt", "till"},
      {"its backup changed", [&](const std::string&) { write(saved, "release X.Y"); },
       "File is corrupt", "till"},
      {"the installed sections cut",
       [&](const std::string&) {
         write(sections, "<?xml version=\"1.0\" ?>\r\n<SECTIONS>\r\n  <SEC");
       },
       "File is corrupt", CPaths::GetFileName(sections)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a whole, sealed release and no sections file, so damage from the case
    // before cannot count.
    std::filesystem::remove_all(temp_ / "1.1");
    std::filesystem::remove(sections);
    Release("1.1", true, {{"till", "release 1.1"}}, /*sealed=*/true);
    const std::string settings = Read(CRunState::GetInstance().GetSettingsFile());
    CRestoreDlg dlg(platform::RegistryStore::Default());
    dlg.show();
    // The damage is done once the dialog is up, so pressing Restore has to find it.
    c.spoil(Read(info.string()));
    // Taken after the damage: the restore must leave the sections file as it stands, cut or
    // absent, and "none" stands for absent.
    const std::string spoilt_sections =
        std::filesystem::exists(sections) ? Read(sections) : std::string("none");
    QStringList box;
    auto answer = testing::OnNextModal<CErrorDlg>([&](CErrorDlg& e) {
      box << e.windowTitle() << e.ExplanationControl()->Text() << e.MoreControl()->Text();
      e.Button(1020)->click();
    });
    ASSERT_TRUE(Restore(dlg));
    ASSERT_EQ(box.size(), 3);
    EXPECT_EQ(box[0].toStdString(), c.title);
    EXPECT_TRUE(box[1].contains(Q(c.file))) << box[1].toStdString();
    EXPECT_EQ(Read((app_dir_ / "till").string()), "release 1.2") << "nothing changes";
    EXPECT_EQ(Read(CRunState::GetInstance().GetSettingsFile()), settings);
    EXPECT_EQ(std::filesystem::exists(sections) ? Read(sections) : std::string("none"),
              spoilt_sections);
    EXPECT_FALSE(dlg.IsDone());
    EXPECT_TRUE(dlg.findChild<QPushButton*>("restore")->isEnabled());
  }
}

}  // namespace
}  // namespace brelvo
