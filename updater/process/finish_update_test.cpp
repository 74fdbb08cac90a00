/*
 * Runs whole updates through the process fixture and checks what the finish work leaves behind:
 * files, the RunOnce value, log lines, dialogs and restarts. The tests call UseIni, then Describe,
 * then Run, so the settings are in use before the update description is given. A hook counts
 * system restarts in place of a real one, and information dialogs are collected in a list.
 * Settings, paths, run state and log are singletons, so state that a test depends on is set again
 * in SetUp or in the test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/autostart.h"
#include "platform/autostart_test_support.h"
#include "platform/registry_store.h"
#include "platform/system_restart.h"
#include "updater/core/dialogs.h"
#include "updater/core/language.h"
#include "updater/core/language_ids.h"
#include "updater/core/paths.h"
#include "updater/core/profile_file.h"
#include "updater/core/run_state.h"
#include "updater/process/process_test_support.h"
#include "updater/update/install_version.h"
#include "updater/update/restore_info.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;
using fakes::HasLine;
using Strings = std::vector<std::string>;

struct InformationDialogs : UpdaterDialogs {
  void ShowInformation(const MessageDialogTexts& t) override { shown.push_back(t); }
  std::vector<MessageDialogTexts> shown;
};

class FinishUpdateTest : public fakes::ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    // The run gets this recorder as its dialogs, so an information dialog lands in shown and waits
    // for no click.
    run_dialogs_ = &dialogs_;
    // The version test calls SetUp several times on one fixture object, so the member initializer
    // alone would not start the count over.
    restarts_ = 0;
    platform::SetSystemRestartHook([this] {
      ++restarts_;
      return true;
    });
    // RestartApplication reads this flag from a singleton, so a true left by an earlier test would
    // let the application start here.
    CRunState::GetInstance().SetApplicationClosed(false);
  }
  void TearDown() override {
    // The hook captures this fixture, so it has to go before the object does.
    platform::SetSystemRestartHook(nullptr);
    ProcessTest::TearDown();
  }
  // A settings file with the [APPLICATION] lines, taken as the one in use.
  void UseIni(const std::string& application, const std::string& command_line = "-mode hidden") {
    ini_ = (dir_ / "updater.ini").string();
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before UseSettings gets it. Callers end each line they pass with \r\n.
    std::ofstream(ini_) << "[APPLICATION]\r\nname=Shop\r\n" << application;
    CRunState::GetInstance().SetSettingsFile(ini_);
    UseSettings(command_line, ini_);
  }
  std::string IniVersion() const {
    // The fallback text tells a missing version key from one that is present but empty.
    return ReadProfileString(ini_, "APPLICATION", "version").value_or("(none)");
  }

  InformationDialogs dialogs_;
  int restarts_ = 0;
  std::string ini_;
};

// The installation records the version before its journal goes (RecordNewVersion); the finish
// work leaves it alone.
TEST_F(FinishUpdateTest, NewVersionIsRecordedOnlyOverALowerPlainVersion) {
  const std::string file = (dir_ / "version.dll").string();
  struct Case {
    std::string configured;
    std::string command_line;
    std::string want;
    bool logged;
  };
  for (const Case& c :
       {Case{"1.2.0.0", "", "1.10.0.0", true}, Case{"1.10.0.0", "", "1.10.0.0", false},
        Case{"2.0", "", "2.0", false}, Case{"%s", "", "%s", false},
        Case{"1.0", " -appversion %s", "1.0", false}}) {
    SCOPED_TRACE(c.configured + c.command_line);
    // Each case gets a fresh fixture. The first TearDown pairs with the framework's SetUp, and the
    // last SetUp is closed by the framework's TearDown.
    TearDown();
    SetUp();
    auto with_file = [&](std::string text) {
      // The search starts from the front after each replacement, so it ends only if the inserted
      // path holds no %s itself.
      for (auto at = text.find("%s"); at != std::string::npos; at = text.find("%s"))
        text.replace(at, 2, file);
      return text;
    };
    std::ofstream(file) << "no version block";
    UseIni("version=" + with_file(c.configured) + "\r\n",
           "-mode hidden" + with_file(c.command_line));
    Describe("<VERSION>1.10.0.0</VERSION>", "");
    // Called by hand before Run, as the installation would do it. Leaving the version untouched
    // also counts as success, so 0 is expected in every case.
    EXPECT_EQ(RecordNewVersion(), 0);
    Strings log = Run();
    EXPECT_EQ(IniVersion(), with_file(c.want));
    EXPECT_EQ(HasLine(log, "new version (1.10.0.0) is updated in settings file:" + ini_), c.logged);
  }
}

TEST_F(FinishUpdateTest, FinishWritesSectionsRestoreInformationShortcutAndRunOnce) {
  UseIni("version=1.0\r\nlocation=/opt/My Shop/shop\r\n");
  // This test does not make the links folder, so the shortcut check below also needs the save to
  // create it.
  const fs::path link = dir_ / "links" / "Shop.lnk";
  Describe(
      "<VERSION>2.0</VERSION><ENABLEROLLBACK>true</ENABLEROLLBACK>"
      "<CLOSEAPPLICATION>restartsystemapp</CLOSEAPPLICATION>",
      "",
      "<SECTIONS><SECTION name=\"core\" version=\"2.1\"/></SECTIONS>"
      "<SHORTCUTS><SHORTCUT><LINKFILE>" +
          link.string() +
          "</LINKFILE><TARGETFILE>/opt/My Shop/shop</TARGETFILE>"
          "<DESCRIPTION>Shop</DESCRIPTION></SHORTCUT></SHORTCUTS>");
  Strings log = Run();
  const std::string sections = CPaths::GetInstance().GetUpdaterRoot() + "sections_Shop.xml";
  const std::string restore = CPaths::GetInstance().GetUpdaterTempRoot() + "restoreinfo.xml";
  for (const std::string& line :
       {std::string("create shortcut Shop"), "written section file to " + sections,
        "rollback is enabled, save restore information to " + restore,
        std::string("temporary update files deleted"),
        std::string("restart system and run application (/opt/My Shop/shop) at next startup")}) {
    EXPECT_TRUE(HasLine(log, line)) << line;
  }
  EXPECT_TRUE(fs::exists(sections));
  EXPECT_TRUE(fs::exists(restore));
  // The description asks for Shop.lnk, but the link is saved as a desktop entry with the same
  // stem.
  EXPECT_TRUE(fs::exists(dir_ / "links" / "Shop.desktop"));
  // The inner quotes belong to the stored value: without them the blank in the path would split
  // the command.
  EXPECT_EQ(platform::RegistryStore::Default()
                .GetString(platform::RegistryHive::kCurrentUser,
                           "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                           "Updater application restart")
                .value_or(""),
            "\"/opt/My Shop/shop\"");
  EXPECT_EQ(restarts_, 1);
  EXPECT_TRUE(dialogs_.shown.empty());  // hidden: no dialog before the restart
}

TEST_F(FinishUpdateTest, RestartDialogFollowsTheSettingsRunModeAndRollbackOffWritesNoRestoreInfo) {
  // Switches to hidden once TASK_INIT is done, so at the finish the process is in hidden mode
  // while the settings still say full.
  RegisterMode("full", [](const RunModeContext& c, const ThreadMessage& m) {
    if (m.message == WMU_TASK_COMPLETE && m.wparam == TASK_INIT) {
      PostThreadMessage(c.process, WMU_CHANGE_MODE, 0, 0, std::string("hidden"));
    }
  });
  UseIni("version=1.0\r\n", "-mode full");
  Describe(
      "<VERSION>2.0</VERSION><ENABLEROLLBACK>false</ENABLEROLLBACK>"
      "<CLOSEAPPLICATION>restartsystem</CLOSEAPPLICATION>",
      "", "<SECTIONS><SECTION name=\"core\" version=\"2.1\"/></SECTIONS>");
  Strings log = Run();
  // Proves that the switch took place; otherwise the dialog below would say nothing about which
  // mode counts.
  EXPECT_EQ(process_->GetRunMode(), "hidden");
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].caption, CLanguage::GetInstance().GetText(IDS_INFORMATION_TITLE));
  EXPECT_THAT(dialogs_.shown[0].explanation, ::testing::HasSubstr("Shop"));
  EXPECT_EQ(restarts_, 1);
  EXPECT_TRUE(HasLine(log, "restart system"));
  EXPECT_FALSE(fs::exists(CPaths::GetInstance().GetUpdaterTempRoot() + "restoreinfo.xml"));
  EXPECT_TRUE(fs::exists(CPaths::GetInstance().GetUpdaterRoot() + "sections_Shop.xml"));
}

TEST_F(FinishUpdateTest, ApplicationIsRestartedOnlyWhenTheUpdaterClosedIt) {
  const fs::path app = dir_ / "app.sh";
  std::ofstream(app) << "#!/bin/sh\ntouch " << (dir_ / "restarted").string() << "\n";
  ::chmod(app.c_str(), 0755);
  struct Case {
    bool closed;
    bool install_fails;  // the installation is rolled back
  };
  // With closed false and a good installation the restart line is logged but nothing starts,
  // because RestartApplication writes the line before it looks at the flag.
  for (const Case& c :
       {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "closed " << c.closed << ", fails " << c.install_fails);
    // A marker from an earlier case would pass for a restart in this one.
    fs::remove(dir_ / "restarted");
    UseIni("version=1.0\r\nlocation=" + app.string() + "\r\n");
    Describe(
        "<VERSION>2.0</VERSION><CLOSEAPPLICATION>restart</CLOSEAPPLICATION>"
        "<ENABLEROLLBACK>true</ENABLEROLLBACK>",
        "");
    CRunState::GetInstance().SetApplicationClosed(c.closed);
    CLog::GetInstance().Open(log_.string(), false);
    std::map<int, fakes::TaskScript> scripts;
    if (c.install_fails) scripts[TASK_INSTALL] = {fakes::TaskScript::kError, ERROR_COPYFILE};
    Strings log = Run(scripts);
    EXPECT_EQ(HasLine(log, "CUpdateProcess::OnTaskComplete: TASK_ROLLBACK DONE"), c.install_fails);
    // After a rollback the line comes only when the updater had closed the application.
    EXPECT_EQ(HasLine(log, "restart application (" + app.string() + ")"),
              c.closed || !c.install_fails);
    bool restarted = false;
    // The script runs on its own, so its marker is polled for up to 200 times 10 ms, 2 seconds. A
    // case that expects no restart spends the whole time.
    for (int i = 0; i < 200 && !restarted; ++i) {
      restarted = fs::exists(dir_ / "restarted");
      if (!restarted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(restarted, c.closed);
  }
}

// The restart of the system is the hook's; the next login is simulated by starting the
// autostart entry as a desktop session does.
TEST_F(FinishUpdateTest, RestartSystemAppStartsTheApplicationOnceAtTheNextLogin) {
  // Blanks, double quotes and a dollar sign make the path depend on correct escaping in the
  // autostart entry.
  const fs::path app = dir_ / "My \"Shop\" $1" / "shop";
  fs::create_directories(app.parent_path());
  std::ofstream(app) << "#!/bin/sh\necho \"$PWD\" >> '" << (dir_ / "started.txt").string() << "'\n";
  ::chmod(app.c_str(), 0755);
  UseIni("version=1.0\r\nlocation=" + app.string() + "\r\n");
  Describe("<VERSION>2.0</VERSION><CLOSEAPPLICATION>restartsystemapp</CLOSEAPPLICATION>", "");
  Run();
  EXPECT_EQ(restarts_, 1);
  const std::string entry = platform::RunOnceEntryPath("Updater application restart");
  std::ifstream in(entry);
  std::string exec;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Exec=")) exec = line;
  }
  // Two layers of escaping apply, one for the entry's string values and one for quoted Exec
  // arguments, so a quote in the path appears as two backslashes and a quote. The blank before the
  // opening quote shows that something precedes the application on the line.
  EXPECT_THAT(exec,
              ::testing::EndsWith(" \"" + dir_.string() + "/My \\\\\"Shop\\\\\" \\\\$1/shop\""))
      << "the application, quoted";
  // Skipped only here, so the checks of the entry's text count on systems without a launcher too.
  if (!platform::testing::HaveDesktopLauncher()) GTEST_SKIP() << "no desktop-entry launcher";
  ASSERT_TRUE(platform::testing::LaunchAtLogin(entry));
  std::string started;
  for (int i = 0; i < 1000 && started.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream marker(dir_ / "started.txt");
    // Reading up to a null character takes the whole file with its line end, which is why the
    // expected text ends in a newline.
    std::getline(marker, started, '\0');
  }
  EXPECT_EQ(started, app.parent_path().string() + "\n") << "started in its folder";
  EXPECT_FALSE(fs::exists(entry)) << "removed at its start";
  // A second login finds no entry and starts nothing, which is the "once" of the test.
  EXPECT_FALSE(platform::testing::LaunchAtLogin(entry));
}

}  // namespace
}  // namespace brelvo
