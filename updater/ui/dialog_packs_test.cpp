// Every dialog that shows language-pack texts, in English and with each pack of updater/lng, with
// the texts its callers pass: no text is wider than its control or runs past the dialog's edge,
// no path mixes its separators, and the about box credits the pack's translator.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <string>

#include "updater/core/language.h"
#include "updater/core/language_ids.h"
#include "updater/ui/about_dlg.h"
#include "updater/ui/authentication_dlg.h"
#include "updater/ui/close_application_dlg.h"
#include "updater/ui/dialog_test_env.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/language_dlg.h"
#include "updater/ui/log_viewer_dlg.h"
#include "updater/ui/message_dialogs.h"
#include "updater/ui/proxy_settings_dlg.h"
#include "updater/ui/restore_dlg.h"
#include "updater/ui/ui_test_support.h"
#include "updater/ui/ui_text.h"

namespace brelvo {
namespace {

std::string T(int id) { return Text(id).toStdString(); }
std::string F(int id, std::initializer_list<std::string_view> args) {
  return FormatId(id, args).toStdString();
}

class DialogPacks : public testing::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    app_ = "PackFit" + std::to_string(getpid());
    UseSettings("[APPLICATION]\nNAME=" + app_ + "\nVERSION=1.2\nLOCATION=/opt/till/till\n");
    ASSERT_TRUE(CPaths::GetInstance().InitUpdatePaths());
  }
  void TearDown() override {
    CLanguage::GetInstance().Reset();
    std::filesystem::remove_all(std::filesystem::path(CPaths::GetInstance().GetUpdaterTempRoot())
                                    .parent_path()
                                    .parent_path());
    DialogTest::TearDown();
  }

  // Expects every text of `dialog` to fit and the updater's icon on its window, and saves its
  // picture as fit_<name>_<pack>.
  void Check(QWidget& dialog, const std::string& name) {
    EXPECT_EQ(testing::TextsThatDoNotFit(dialog).join(QStringLiteral("\n")).toStdString(), "")
        << name << " in " << pack_;
    EXPECT_EQ(testing::TextsWithMixedSeparators(dialog).join(QStringLiteral("\n")).toStdString(),
              "")
        << name << " in " << pack_;
    EXPECT_FALSE(dialog.windowIcon().isNull()) << name;
    EXPECT_TRUE(
        testing::SaveScreenshot(dialog, QString::fromStdString("fit_" + name + "_" + pack_)));
  }

  std::string app_;
  std::string pack_;
};

TEST_F(DialogPacks, EveryTextFitsItsControlInEveryShippedPack) {
  // The built-in English as a run without a language has it, and as [UPDATER] language names it
  // (no pack file has that name), then the shipped packs.
  for (const char* pack : {"builtin", "english", "English", "german", "Chinese_Simplified"}) {
    pack_ = pack;
    CLanguage::GetInstance().Reset();
    if (pack_ == "english" || pack_ == "English") {
      ASSERT_FALSE(CLanguage::GetInstance().LoadFile(CLanguage::PackPath(pack_), pack_, false));
    } else if (pack_ != "builtin") {
      ASSERT_TRUE(CLanguage::GetInstance().LoadFile(
          std::string(BRELVO_LNG_DIR) + "/" + pack_ + ".xml", pack_, false));
    }
    const std::string& a = app_;
    CConfirmationDlg confirmation(T(IDS_CONFIRMATION_STOPUPDATING_TITLE), T(IDS_CONFIRMATION_TITLE),
                                  F(IDS_CONFIRMATION_STOPUPDATING_EXPLANATION, {a, a, a}),
                                  T(IDS_GENERAL_YES), T(IDS_GENERAL_NO));
    Check(confirmation, "confirmation");
    CErrorDlg error(T(IDS_ERROR_FILENOTFOUND_TITLE), T(IDS_ERROR_TITLE),
                    F(IDS_ERROR_FILENOTFOUND_EXPLANATION, {"data.bin"}),
                    F(IDS_ERROR_FILENOTFOUND_MORE, {a}), T(IDS_GENERAL_OK), T(IDS_ERROR_MORE));
    Check(error, "error");
    QTest::mouseClick(error.Button(kIdMoreButton), Qt::LeftButton);
    ASSERT_TRUE(error.IsMoreShown());
    Check(error, "error_more");
    CInformationDlg information(T(IDS_INFORMATION_TITLE), T(IDS_INFORMATION_RESTARTSYSTEM_TITLE),
                                F(IDS_INFORMATION_RESTARTSYSTEM_EXPLANATION, {a}),
                                T(IDS_GENERAL_OK));
    Check(information, "information");
    CWarningDlg warning(T(IDS_WARNING_REGISTER_TITLE), T(IDS_WARNING_TITLE),
                        F(IDS_WARNING_REGISTER_EXPLANATION, {"till.so", a}), T(IDS_GENERAL_OK));
    Check(warning, "warning");
    CCloseApplicationDlg close(a, "/opt/till/till");
    Check(close, "close_application");
    CAuthenticationDlg authentication;
    Check(authentication, "authentication");
    CRestoreDlg restore(platform::RegistryStore::Default());
    Check(restore, "restore");
    CAboutDlg about;
    Check(about, "about");
    // The language line names a translator after its "translated by", and the box is no wider
    // than its template but for what its widest value needs beyond its column, in the template's
    // font: the text, a pixel for the cursor, the room the font's glyphs may reach past their
    // advance (as TextsThatDoNotFit counts it) and 12 pixels for the edit's frame and margins.
    const QString used = about.findChild<QLineEdit*>("languageUsed")->text();
    const QString by = Text(IDS_ABOUT_TRANSLATEDBY);
    ASSERT_TRUE(used.contains(by)) << used.toStdString();
    EXPECT_FALSE(used.mid(used.lastIndexOf(by) + by.size()).trimmed().isEmpty())
        << used.toStdString() << " in " << pack_;
    // The site's address counts as a value of the column, beside its label.
    const QFontMetrics metrics(DialogFont());
    const int chrome =
        1 + std::max(0, -metrics.minLeftBearing()) + std::max(0, -metrics.minRightBearing()) + 12;
    const auto* link = about.findChild<QLabel*>("website");
    int widest = DluX(53) - DluX(9) + metrics.horizontalAdvance(link->text()) + 2;
    for (const QLineEdit* value : about.findChildren<QLineEdit*>()) {
      widest = std::max(widest, metrics.horizontalAdvance(value->text()) + chrome);
    }
    EXPECT_LE(about.width(), DluX(333) + std::max(0, widest - DluX(114))) << pack_;
    // The rows stand level where the box's template puts them: the site's label with the
    // credits' caption, its link a unit lower; the link keeps to the left column.
    const struct {
      const char* name;
      int top;
    } rows[] = {{"websiteLabel", 78}, {"website", 79},          {"specialThanks", 78},
                {"version", 103},     {"languageVersion", 130}, {"languageUsed", 158}};
    for (const auto& row : rows) {
      const auto* control = about.findChild<QWidget*>(row.name);
      ASSERT_NE(control, nullptr) << row.name;
      EXPECT_EQ(control->y(), DluY(row.top)) << row.name << " in " << pack_;
    }
    const QWidget* column = about.findChild<QLineEdit*>("languageUsed");
    EXPECT_LE(link->geometry().right(), column->geometry().right()) << pack_;
    EXPECT_LT(link->geometry().right(), about.findChild<QWidget*>("credits")->x()) << pack_;
    CProxySettingsDlg proxy;
    Check(proxy, "proxy_settings");
    CLogViewerDlg log;
    Check(log, "log_viewer");
    // Last: the language selection scans the packs, which unloads the one in use.
    CSelectLanguageDlg language;
    Check(language, "language");
  }
}

}  // namespace
}  // namespace brelvo
