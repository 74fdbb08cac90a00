/*
 * Drives the credentials dialog as a user would, with typed keys and clicks, and then looks at its
 * widgets, at CSettings and at the saved ini file. The fixture gives each test its own updater
 * folder and blank credentials, because the paths, settings and language are singletons that
 * outlive a test. The last test puts the dialog to work: a download on a worker thread meets a
 * proxy that wants a password, the prompt is answered on the GUI thread, and the transfer has to
 * finish with what was typed.
 */
#include "updater/ui/authentication_dlg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QTest>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/file_test_support.h"
#include "platform/user_account.h"
#include "tools/update-peers/peers.h"
#include "updater/core/language.h"
#include "updater/core/paths.h"
#include "updater/core/profile_file.h"
#include "updater/core/protected_password.h"
#include "updater/core/settings.h"
#include "updater/core/thread_messages.h"
#include "updater/ui/dialog_results.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/prompt_test_support.h"
#include "updater/ui/qt_test_app.h"
#include "updater/ui/ui_test_support.h"
#include "updater/update/internet.h"
#include "updater/update/task_test_support.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;

class AuthenticationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApplication();
    ASSERT_TRUE(CPaths::GetInstance().InitSystemPaths());
    // The process id keeps test programs running at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("auth_dlg_" + std::to_string(getpid()));
    fs::create_directories(dir_ / "updater");
    // The settings file beside the updater is this test's own: other runs write theirs too.
    CPaths::GetInstance().SetUpdaterRootForTests((dir_ / "updater").string() + "/");
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    // Asked for after the root was replaced, so the path lies inside dir_ and TearDown removes the
    // file with the folder.
    ini_ = AuthenticationSettingsFile();
    fs::remove(ini_);
    CSettings::GetInstance().SetProxyUserName("");
    CSettings::GetInstance().SetProxyPassword("");
  }
  void TearDown() override {
    // Drops a pack loaded by ExplanationOfLines, which would otherwise supply the texts of the
    // next test's dialog.
    CLanguage::GetInstance().Reset();
    fs::remove_all(dir_);
  }
  // Loads a pack whose explanation has `lines` lines.
  void ExplanationOfLines(int lines) {
    // The first line is already there, so the loop adds lines - 1 more: 3 gives two additions. The
    // doubled backslash writes a backslash and an n into the pack, not a real line break.
    std::string text = "First line.";
    for (int i = 1; i < lines; ++i) text += "\\nOne more line.";
    fs::path pack = dir_ / "pack.xml";
    std::ofstream(pack) << "<UPDATERLANGUAGE><INFO><LANGUAGE>T</LANGUAGE><VERSION>2.0.0.0"
                           "</VERSION><TRANSLATOR>t</TRANSLATOR></INFO><DATA>"
                           "<IDS_AUTHENTICATION_EXPLANATION>"
                        << text << "</IDS_AUTHENTICATION_EXPLANATION></DATA></UPDATERLANGUAGE>";
    ASSERT_TRUE(CLanguage::GetInstance().LoadFile(pack.string(), "T", false));
  }
  // Types the credentials and ends the dialog with `button` (0: Escape).
  int Run(CAuthenticationDlg& dlg, const char* user, const char* password, bool save, int button) {
    // DoModal blocks until the dialog ends, so the typing is passed as a second function that runs
    // meanwhile; the result is DoModal's.
    return testing::WhileModal([&] { return dlg.DoModal(); },
                               [&] {
                                 // The constructor has filled in the logged-on user, and typed
                                 // keys would be added to that name. The password field starts
                                 // empty and needs no clearing.
                                 dlg.UserNameEdit()->clear();
                                 QTest::keyClicks(dlg.UserNameEdit(), user);
                                 QTest::keyClicks(dlg.PasswordEdit(), password);
                                 dlg.SaveCheckBox()->setChecked(save);
                                 if (button == 0) {
                                   QTest::keyClick(&dlg, Qt::Key_Escape);
                                 } else {
                                   QTest::mouseClick(dlg.Button(button), Qt::LeftButton);
                                 }
                               });
  }
  fs::path dir_;
  std::string ini_;
};

TEST_F(AuthenticationTest, OpensWithTheLogonUserAndItsTexts) {
  CAuthenticationDlg dlg;
  EXPECT_EQ(dlg.windowTitle(), "Authentication needed");
  EXPECT_EQ(dlg.TitleControl()->Text(), "Authentication needed");
  // Holds where CurrentUserDomain is empty; with a domain the field would start with it and a
  // backslash.
  EXPECT_EQ(dlg.UserNameEdit()->text().toStdString(), platform::CurrentUserName());
  EXPECT_EQ(dlg.PasswordEdit()->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(dlg.SaveCheckBox()->isChecked());
  EXPECT_TRUE(testing::LeftoverPlaceholders(dlg).isEmpty());
  dlg.show();
  // The name is already filled in, so the constructor put the focus on the password.
  EXPECT_EQ(dlg.focusWidget(), dlg.PasswordEdit());
  QTest::keyClicks(dlg.PasswordEdit(), "secret");
  EXPECT_TRUE(testing::SaveScreenshot(dlg, "authentication"));
  // One mask character stands for each typed one: six for "secret".
  EXPECT_EQ(dlg.PasswordEdit()->displayText().size(), 6);
  EXPECT_FALSE(dlg.PasswordEdit()->displayText().contains("secret"))
      << "typed characters are masked";
  dlg.reject();
}

TEST_F(AuthenticationTest, EachFurtherExplanationLineMovesEverythingBelowDown) {
  // The pack has to be loaded before the dialog is built, as the constructor reads the text and
  // fixes the layout. Loading the second pack therefore leaves the first dialog's height as it
  // was, and both can be compared.
  ExplanationOfLines(1);
  CAuthenticationDlg one;
  EXPECT_EQ(one.height(), DluY(129)) << "one line keeps the template's height";
  ExplanationOfLines(3);
  CAuthenticationDlg three;
  const int line = QFontMetrics(three.ExplanationControl()->font()).height();
  // Three lines less the one the template allows leave two line heights of growth, which the
  // dialog and the controls below the text share.
  EXPECT_EQ(three.height(), one.height() + 2 * line);
  for (int id : {kIdAuthOkButton, kIdAuthCancelButton}) {
    EXPECT_EQ(three.Button(id)->y(), one.Button(id)->y() + 2 * line);
    EXPECT_EQ(three.Button(id)->size(), one.Button(id)->size());
  }
  EXPECT_EQ(three.PasswordEdit()->y(), one.PasswordEdit()->y() + 2 * line);
  EXPECT_EQ(three.SaveCheckBox()->y(), one.SaveCheckBox()->y() + 2 * line);
}

TEST_F(AuthenticationTest, OkStoresInMemoryAndSavesOnlyWhenAskedWithTheProtectedPassword) {
  {
    CAuthenticationDlg dlg;
    EXPECT_EQ(Run(dlg, "desk", "pa55 word", false, kIdAuthOkButton), IDOK);
    EXPECT_EQ(CSettings::GetInstance().GetProxyUserName(), "desk");
    EXPECT_EQ(CSettings::GetInstance().GetProxyPassword(), "pa55 word");
    EXPECT_FALSE(fs::exists(ini_)) << "not ticked: the file stays as it was";
  }
  {
    CAuthenticationDlg dlg;
    EXPECT_EQ(Run(dlg, "desk2", "s3cret!", true, kIdAuthOkButton), IDOK);
    // Loaded afresh from disk, so this checks what was written, not what CSettings remembers. The
    // password must carry the prefix, must not contain the typed text and must still read back as
    // it.
    ProfileFile ini = ProfileFile::Load(ini_);
    EXPECT_EQ(ini.Get("PROXY", "username"), "desk2");
    const std::string stored = ini.Get("PROXY", "password").value_or("");
    EXPECT_TRUE(stored.starts_with(kProtectedPasswordPrefix)) << stored;
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_EQ(ReadPasswordValue(stored), "s3cret!");
  }
  // Both ways out are tried with the box ticked, and "desk2" from the block above has to survive
  // in memory and in the file. These checks depend on that block having run first.
  for (int button : {kIdAuthCancelButton, 0}) {
    CAuthenticationDlg dlg;
    EXPECT_EQ(Run(dlg, "other", "other", true, button), IDCANCEL);
    EXPECT_EQ(CSettings::GetInstance().GetProxyUserName(), "desk2");
    EXPECT_EQ(CSettings::GetInstance().GetProxyPassword(), "s3cret!");
    EXPECT_EQ(ProfileFile::Load(ini_).Get("PROXY", "username"), "desk2");
  }
}

TEST_F(AuthenticationTest, AnswersAProxysDemandOfATransferOnAnotherThread) {
  updatepeers::TempFolder served("auth-served");
  std::ofstream(served / "data.bin") << "the new till";
  updatepeers::NginxPeer nginx({served.path().string()});
  // The proxy demands these credentials while SetUp left the stored ones blank, so the download
  // cannot get through until the dialog has been answered.
  updatepeers::TinyproxyPeer proxy("station", "s3cret-pass");
  CSettings& s = CSettings::GetInstance();
  s.SetProxyType("manual");
  s.SetProxyHttp(proxy.Address());
  s.ParseCommandLine("-mode full");
  testing::MessageCollector owner;
  testing::PromptWindowThread window;
  ASSERT_TRUE(window.Pump());
  CInternet& internet = CInternet::GetInstance();
  // Two threads are named here: the owner is told when the transfer completes, and the prompt
  // target is the one asked to show the dialog.
  internet.SetOwner(owner.ThreadId());
  internet.SetPromptTarget(window.ThreadId());

  bool asked_on_gui_thread = false;
  // Set up before the worker starts, so that the dialog cannot appear with nobody to answer it.
  // The handler compares the thread the dialog belongs to with the one it runs on itself.
  auto answer = testing::OnNextModal<CAuthenticationDlg>([&](CAuthenticationDlg& d) {
    asked_on_gui_thread = d.thread() == QThread::currentThread();
    d.UserNameEdit()->setText("station");
    d.PasswordEdit()->setText("s3cret-pass");
    QTest::mouseClick(d.Button(kIdAuthOkButton), Qt::LeftButton);
  });
  const std::string to = (dir_ / "data.bin").string();
  // Written by the worker and read by the loop below, hence atomic.
  std::atomic<bool> opened{false};
  testing::WorkThread task([&] {
    EXPECT_TRUE(internet.DownloadFile(nginx.Base() + "/data.bin", to, false));
    opened = true;
  });
  std::optional<testing::Received> done;
  // Waits about ten seconds at most, 400 rounds of 25 ms. qWait keeps this thread's events
  // running, which the dialog needs; a blocking wait here would leave the prompt unanswered and
  // the worker stuck.
  for (int i = 0; i < 400 && !done; ++i) {
    QTest::qWait(25);
    if (opened) done = owner.WaitFor(WMU_WORKER_COMPLETE, std::chrono::milliseconds(1));
  }
  // The transfer is stopped and the proxy settings are blanked before the ASSERT below, which
  // leaves the function when it fails and would skip this cleanup.
  internet.Stop();
  s.SetProxyType("");
  s.SetProxyHttp("");
  EXPECT_TRUE(asked_on_gui_thread);
  ASSERT_TRUE(done.has_value()) << "the transfer went on with the typed credentials";
  EXPECT_EQ(platform::FileBytes(to), "the new till");
  EXPECT_FALSE(fs::exists(ini_)) << "not asked to remember";
}

}  // namespace
}  // namespace brelvo
