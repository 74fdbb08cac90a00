/*
 * Checks the about box from two sides: the static version lookup runs on files written into the
 * fixture's folder, and a constructed dialog is read back through the object names of its child
 * widgets. The constructor copies texts and link colours into those widgets once, so the settings
 * have to be in place before the dialog is built.
 */
#include "updater/ui/about_dlg.h"

#include <QLineEdit>

#include "platform/pe_test_image.h"
#include "updater/ui/dialog_test_env.h"
#include "updater/ui/hyperlink_label.h"

namespace brelvo {
namespace {

using AboutDialog = testing::DialogTest;

TEST_F(AboutDialog, VersionFieldShowsTheVersionBlockOrStaysEmpty) {
  const std::string with = (dir_ / "Brelvo.exe").string();
  platform::testing::WriteFile(
      with, platform::testing::PeImage(
                {{1033, platform::testing::VersionBlock(
                            {{u"040904b0", {{u"FileVersion", u"3, 1, 0, 7"}}}})}}));
  const std::string without = (dir_ / "plain.exe").string();
  std::ofstream(without) << "no version block here";
  // UpdaterVersion folds several failures into one empty string: no version information, no table
  // in it, or a first table without FileVersion.
  EXPECT_EQ(CAboutDlg::UpdaterVersion(with), "3, 1, 0, 7");
  EXPECT_EQ(CAboutDlg::UpdaterVersion(without), "");
  EXPECT_EQ(CAboutDlg::UpdaterVersion((dir_ / "missing").string()), "");
  // A program built here carries the version of its build.
  EXPECT_EQ(CAboutDlg::UpdaterVersion(CPaths::GetInstance().GetUpdaterPath()), BRELVO_FILE_VERSION);
}

TEST_F(AboutDialog, ShowsLanguageCreditsAndTheSettingsLinkColours) {
  UseSettings("[UPDATER]\nLINKCOLORLINK=R10,G20,B30\nLINKCOLORHOVER=R0,G0,B255\n");
  CAboutDlg dlg;
  EXPECT_EQ(dlg.windowTitle(), "About Updater");
  EXPECT_EQ(dlg.findChild<QLineEdit*>("languageVersion")->text(), "2.0.0.0");
  // No pack loaded: the built-in English name and translator.
  EXPECT_EQ(dlg.findChild<QLineEdit*>("languageUsed")->text(),
            "English (default), translated by Corvane");
  EXPECT_TRUE(dlg.findChild<QLineEdit*>("version")->isReadOnly());
  const auto credits = dlg.Credits();
  ASSERT_EQ(credits.size(), 8u);
  // The constructor inserts each row at index 0, so the list runs backwards through its table: the
  // last of the eight entries is row 0, the first is row 7.
  EXPECT_EQ(credits.front().second, "Rijndael encryption class");
  EXPECT_EQ(credits.back().second, "CTrayicon class");
  const auto* link = dlg.findChild<CHyperlinkLabel*>("website");
  EXPECT_EQ(link->Url(), "https://www.corvane.local/brelvo");
  EXPECT_EQ(link->CurrentColor(), QColor(10, 20, 30));
  dlg.show();
  EXPECT_TRUE(testing::SaveScreenshot(dlg, "about_dialog"));
}

}  // namespace
}  // namespace brelvo
