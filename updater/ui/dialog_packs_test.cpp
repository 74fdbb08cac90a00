// Every dialog that shows language-pack texts, in English and with each pack of updater/lng, with
// the texts its callers pass: no text is wider than its control or runs past the dialog's edge.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <string>

#include "updater/core/language.h"
#include "updater/core/language_ids.h"
#include "updater/ui/about_dlg.h"
#include "updater/ui/authentication_dlg.h"
#include "updater/ui/close_application_dlg.h"
#include "updater/ui/dialog_test_env.h"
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
    EXPECT_FALSE(dialog.windowIcon().isNull()) << name;
    EXPECT_TRUE(
        testing::SaveScreenshot(dialog, QString::fromStdString("fit_" + name + "_" + pack_)));
  }

  std::string app_;
  std::string pack_;
};

TEST_F(DialogPacks, EveryTextFitsItsControlInEveryShippedPack) {
  for (const char* pack : {"english", "german", "Chinese_Simplified"}) {
    pack_ = pack;
    CLanguage::GetInstance().Reset();
    if (pack_ != "english") {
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
    CRestoreDlg restore;
    Check(restore, "restore");
    CAboutDlg about;
    Check(about, "about");
    CProxySettingsDlg proxy;
    Check(proxy, "proxy_settings");
    CSelectLanguageDlg language;
    Check(language, "language");
    CLogViewerDlg log;
    Check(log, "log_viewer");
  }
}

}  // namespace
}  // namespace brelvo
