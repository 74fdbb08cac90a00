#include "updater/ui/restore_dlg.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "updater/ui/dialog_results.h"
#include "updater/ui/dialog_test_env.h"
#include "updater/ui/qt_pump.h"
#include "updater/update/installed_sections.h"

namespace brelvo {
namespace {

class Pump : public MessageThread {
 protected:
  void OnMessage(const ThreadMessage&) override {}
};

class RestoreDialog : public testing::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    app_ = "RestoreApp" + std::to_string(getpid());
    app_dir_ = dir_ / "app";
    std::filesystem::create_directories(app_dir_);
    UseSettings("[APPLICATION]\nNAME=" + app_ +
                "\nVERSION=1.2\nLOCATION=" + (app_dir_ / "till").string() + "\n");
    ASSERT_TRUE(CPaths::GetInstance().InitUpdatePaths());
    temp_ = std::filesystem::path(CPaths::GetInstance().GetUpdaterTempRoot())
                .parent_path()
                .parent_path();
    ASSERT_TRUE(PumpOnQtEventLoop(pump_, [] {}));
  }
  void TearDown() override {
    pump_.PostQuit();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    std::filesystem::remove_all(temp_);
    std::filesystem::remove(CInstalledSections::FilePath());
    DialogTest::TearDown();
  }
  // A release folder with restore information that copies `backup` back over the program.
  void Release(const std::string& version, bool with_info, const std::string& content = "") {
    const auto folder = temp_ / version;
    std::filesystem::create_directories(folder);
    if (!with_info) return;
    const std::string backup = (folder / "till.bak").string();
    std::ofstream(backup) << content;
    std::u16string xml =
        u"<RESTOREINFO version=\"" + std::u16string(version.begin(), version.end()) +
        u"\">\r\n  <SECTIONS>\r\n    <SECTION name=\"prices\" version=\"" +
        std::u16string(version.begin(), version.end()) +
        u"\" />\r\n  </SECTIONS>\r\n  <ACTIONS>\r\n    <ACTION type=\"copy\" old=\"";
    for (char c : backup) xml += static_cast<char16_t>(c);
    xml += u"\" new=\"";
    for (char c : (app_dir_ / "till").string()) xml += static_cast<char16_t>(c);
    xml += u"\" />\r\n  </ACTIONS>\r\n</RESTOREINFO>";
    std::ofstream out(folder / "restoreinfo.xml", std::ios::binary);
    out << "\xFF\xFE";
    for (char16_t c : xml) out << static_cast<char>(c & 0xFF) << static_cast<char>(c >> 8);
  }
  std::string app_;
  std::filesystem::path app_dir_, temp_;
  Pump pump_;
};

TEST_F(RestoreDialog, OffersTheHighestRestorableReleaseBelowTheInstalledOne) {
  EXPECT_EQ(CRestoreDlg::EarlierVersion(), "0.0.0.0");
  {
    CRestoreDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);  // nothing to restore: closes at once
  }
  Release("1.0", true);
  Release("1.1.5", true);
  Release("1.1.9", false);  // no restore information
  Release("1.10", true);    // above the installed 1.2 (numbers, not texts, compare)
  Release("1.3", true);
  EXPECT_EQ(CRestoreDlg::EarlierVersion(), "1.1.5");
}

TEST_F(RestoreDialog, RestoreBringsBackTheEarlierReleaseAndRecordsIt) {
  std::ofstream(app_dir_ / "till") << "release 1.2";
  Release("1.1", true, "release 1.1");
  CRestoreDlg dlg;
  dlg.show();
  EXPECT_TRUE(dlg.findChild<QLabel*>("explanation")->text().contains("1.1"));
  EXPECT_TRUE(testing::SaveScreenshot(dlg, "restore_dialog"));
  dlg.findChild<QPushButton*>("restore")->click();
  EXPECT_FALSE(dlg.findChild<QPushButton*>("close")->isEnabled());
  dlg.reject();  // Escape does nothing while restoring
  EXPECT_TRUE(dlg.isVisible());
  QElapsedTimer waited;
  waited.start();
  while (dlg.IsRestoring() && waited.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ASSERT_FALSE(dlg.IsRestoring());
  EXPECT_EQ(Read((app_dir_ / "till").string()), "release 1.1");
  EXPECT_EQ(dlg.findChild<QProgressBar*>("progress")->value(), 100);
  EXPECT_TRUE(dlg.findChild<QPushButton*>("close")->isEnabled());
  EXPECT_FALSE(dlg.findChild<QPushButton*>("restore")->isEnabled());
  EXPECT_NE(Read(CRunState::GetInstance().GetSettingsFile()).find("VERSION=1.1"),
            std::string::npos);
  CInstalledSections::GetInstance().Reset();
  CInstalledSections::GetInstance().Read(CInstalledSections::FilePath());
  EXPECT_EQ(CInstalledSections::GetInstance().GetVersion("prices"), "1.1");
}

}  // namespace
}  // namespace brelvo
