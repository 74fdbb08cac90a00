/*
 * Checks the proxy dialog by driving its real widgets, found by object name, against settings
 * prepared through UseSettings. One test covers the state a dialog opens in, one the round trip
 * from OK to the file and back, and one Cancel together with the about command. The dialogs are
 * shown or merely constructed and never run with exec(), so clicks are sent from the test itself
 * and result() is read straight afterwards. CSettings is a singleton shared by the dialog and the
 * checks, so the order of setting, constructing and re-reading matters.
 */
#include "updater/ui/proxy_settings_dlg.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "updater/core/protected_password.h"
#include "updater/ui/dialog_test_env.h"

namespace brelvo {
namespace {

using ProxySettings = testing::DialogTest;

QRadioButton* Radio(QDialog& d, const char* name) { return d.findChild<QRadioButton*>(name); }
QLineEdit* Edit(QDialog& d, const char* name) { return d.findChild<QLineEdit*>(name); }

TEST_F(ProxySettings, OpensOnTheStoredTypeOrAutoDetectWithItsEditsEnabled) {
  UseSettings("[PROXY]\nHTTP=proxy:3128\nFTP=ftpproxy:21\nAUTOCONFIGURL=http://wpad/proxy.pac\n");
  struct Case {
    const char* stored;
    const char* checked;
    bool manual_edits, url_edit;
  } cases[] = {
      {"directconnection", "direct", false, false},
      {"autodetect", "autodetect", false, false},
      {"manual", "manual", true, false},
      {"autoconfigurl", "autoconfigurl", false, true},
      {"Manual", "autodetect", false, false},
      {"", "autodetect", false, false},
      {"socks", "autodetect", false, false},
  };
  for (const Case& c : cases) {
    // Must come before the dialog, which reads the type in its constructor.
    CSettings::GetInstance().SetProxyType(c.stored);
    CProxySettingsDlg dlg;
    int checked = 0;
    for (const char* name : {"direct", "autodetect", "manual", "autoconfigurl"}) {
      // Adds one per checked button, so a sum of 1 proves exclusivity.
      checked += Radio(dlg, name)->isChecked();
    }
    EXPECT_EQ(checked, 1) << c.stored;
    EXPECT_TRUE(Radio(dlg, c.checked)->isChecked()) << c.stored;
    EXPECT_EQ(Edit(dlg, "http")->isEnabled(), c.manual_edits) << c.stored;
    EXPECT_EQ(Edit(dlg, "ftp")->isEnabled(), c.manual_edits) << c.stored;
    EXPECT_EQ(Edit(dlg, "url")->isEnabled(), c.url_edit) << c.stored;
    EXPECT_EQ(Edit(dlg, "http")->text(), "proxy:3128");
  }
}

TEST_F(ProxySettings, OkWritesWhatWasTypedAndReadsBackTheSameLeavingThePasswordAlone) {
  const std::string protected_password = *ProtectPassword("s3cret-pw");
  const std::string path =
      UseSettings("[APPLICATION]\nNAME=Till\n[PROXY]\nTYPE=autodetect\nUSERNAME=clerk\nPASSWORD=" +
                  protected_password + "\n");
  {
    CProxySettingsDlg dlg;
    dlg.show();
    // Nothing in the dialog shows the stored password, clear or protected.
    for (QLineEdit* edit : dlg.findChildren<QLineEdit*>()) {
      EXPECT_FALSE(edit->text().contains("s3cret")) << edit->objectName().toStdString();
      EXPECT_FALSE(edit->text().contains("protected:"));
    }
    QTest::mouseClick(Radio(dlg, "manual"), Qt::LeftButton);
    EXPECT_TRUE(Edit(dlg, "http")->isEnabled());
    QTest::keyClicks(Edit(dlg, "http"), "127.0.0.1:8118");
    // Switching away keeps the typed value; it is written all the same.
    QTest::mouseClick(Radio(dlg, "direct"), Qt::LeftButton);
    EXPECT_FALSE(Edit(dlg, "http")->isEnabled());
    QTest::mouseClick(dlg.findChild<QPushButton*>("ok"), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
  }
  const std::string written = Read(path);
  // The dialog has no password field, yet the stored entry must survive the rewrite in its
  // protected form.
  EXPECT_NE(written.find("PASSWORD=" + protected_password), std::string::npos) << written;
  EXPECT_EQ(written.find("s3cret"), std::string::npos);

  CSettings& settings = CSettings::GetInstance();
  // Cleared in memory, so that the value checked below can come from the file alone.
  settings.SetProxyHttp("");
  settings.ReadSettingsFile(path);
  EXPECT_EQ(settings.GetProxyType(), "directconnection");
  EXPECT_EQ(settings.GetProxyHttp(), "127.0.0.1:8118");
  EXPECT_EQ(settings.GetProxyFtp(), "");
  EXPECT_EQ(settings.GetProxyAutoConfigUrl(), "");
  // The getter gives the clear password, although the file holds the protected form.
  EXPECT_EQ(settings.GetProxyPassword(), "s3cret-pw");
  EXPECT_EQ(settings.GetAppName(), "Till");

  // Manual with empty edits stores empty proxies and the type.
  {
    CProxySettingsDlg dlg;
    QTest::mouseClick(Radio(dlg, "manual"), Qt::LeftButton);
    Edit(dlg, "http")->clear();
    QTest::mouseClick(dlg.findChild<QPushButton*>("ok"), Qt::LeftButton);
  }
  settings.ReadSettingsFile(path);
  EXPECT_EQ(settings.GetProxyType(), "manual");
  EXPECT_EQ(settings.GetProxyHttp(), "");
}

TEST_F(ProxySettings, CancelChangesNothingAndTheAboutItemOpensTheAboutBox) {
  const std::string path = UseSettings("[PROXY]\nTYPE=manual\nHTTP=a:1\n");
  const std::string before = Read(path);
  CProxySettingsDlg dlg;
  int abouts = 0;
  // Counts calls in place of the real box, whose exec() would block the test.
  dlg.SetAboutRunner([&] { ++abouts; });
  dlg.OnSysCommand(15);
  dlg.OnSysCommand(CProxySettingsDlg::kAboutCommand);
  dlg.OnSysCommand(31);
  dlg.OnSysCommand(32);
  // 15 and 32 lie just outside the range of 16 to 31, leaving two calls.
  EXPECT_EQ(abouts, 2);
  dlg.show();
  EXPECT_TRUE(testing::SaveScreenshot(dlg, "proxy_settings_dialog"));
  QTest::mouseClick(Radio(dlg, "direct"), Qt::LeftButton);
  QTest::mouseClick(dlg.findChild<QPushButton*>("cancel"), Qt::LeftButton);
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
  EXPECT_EQ(Read(path), before);
  // Clicking direct changed the widgets alone, so the singleton still holds the loaded mode.
  EXPECT_EQ(CSettings::GetInstance().GetProxyType(), "manual");
}

}  // namespace
}  // namespace brelvo
