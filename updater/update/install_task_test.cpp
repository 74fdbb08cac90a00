/*
 * Runs the whole install task on real files, threads and processes. Each test loads an update
 * description, lets a MessageCollector play the owner, and checks the first completion or error
 * that arrives. Questions and warnings are answered from the collector's reaction, because the
 * task does not go on without an answer. After a step's error the task stays alive for its owner's
 * decision, so those tests cancel it before they wait for its end.
 */
#include "updater/update/install_task.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "updater/core/functions.h"
#include "updater/core/settings.h"
#include "updater/core/thread_messages.h"
#include "updater/update/task_fixture.h"
#include "updater/update/zip_test_support.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MessageCollector;
using testing::Received;

class InstallTaskTest : public testing::TaskFixture {
 protected:
  void SetUp() override {
    TaskFixture::SetUp();
    setenv("PLUGIN_MARKER", (dir_ / "marker").c_str(), 1);
    // The process id gives the copy a name of its own, so a copy started by another test process
    // is not mistaken for it.
    app_ = dir_ / "app" / ("shopapp" + std::to_string(getpid()));
    // A copy of sleep plays the application: a real process with its own path that does nothing
    // until it is stopped or its time runs out.
    fs::copy_file("/bin/sleep", app_);
    Write(dir_ / "updater.ini",
          "[APPLICATION]\r\nNAME=Shop\r\nLOCATION=" + app_.string() + "\r\nVERSION=1.0\r\n");
    CSettings::GetInstance().ReadSettingsFile((dir_ / "updater.ini").string());
    CFunctions::GetInstance().SetCloseWait(2s);
  }
  void TearDown() override {
    unsetenv("PLUGIN_MARKER");
    StopApp();
    TaskFixture::TearDown();
  }
  void StartApp() {
    platform::SpawnOptions opts;
    opts.program = app_.string();
    opts.args = {"60"};
    auto child = platform::Spawn(opts);
    ASSERT_TRUE(child.has_value());
    app_pid_ = child->pid;
    // Waits until the same check that OnStart uses sees the process; otherwise the install could
    // start too early, find nothing running and skip the question.
    ASSERT_TRUE(MessageCollector::WaitForCondition(
        [&] { return CFunctions::GetInstance().IsApplicationRunning(app_.string()); }));
  }
  void StopApp() {
    // TearDown calls this even when a test never started the application or has already stopped
    // it. On POSIX a pid of -1 addresses every process in a kill and any child in a wait, so it
    // must not get through.
    if (app_pid_ <= 0) return;
    platform::Kill(app_pid_, platform::Signal::kKill);
    // Reaps the child; until then a killed process stays in the process table as a zombie.
    platform::Wait(app_pid_);
    app_pid_ = -1;
  }
  // Starts the install; the first completion or error that reaches the owner.
  std::optional<Received> Install(MessageCollector& owner, CInstall& install) {
    return RunTask(install, owner, WMU_TASK_COMPLETE);
  }
  fs::path app_;
  pid_t app_pid_ = -1;
};

std::string Files(const std::string& general, const std::string& actions) {
  // Self-update is switched off unless the test passes its own element, so the copier is written
  // out only where a test asks for it.
  std::string self_update =
      general.find("<SELFUPDATE>") == std::string::npos ? "<SELFUPDATE>false</SELFUPDATE>" : "";
  return "<UPDATEINFO><GENERAL><VERSION>2</VERSION>" + self_update + general +
         "</GENERAL><FILES><FILE name=\"Lib\">" + actions + "</FILE></FILES></UPDATEINFO>";
}

TEST_F(InstallTaskTest, CloseApplicationQuestionByMode) {
  // One process serves all three modes: the first two leave it running, and the third stops it
  // from within its reaction.
  StartApp();
  // "false": the running application is left alone and nothing is asked.
  LoadDescription(Files("<CLOSEAPPLICATION>false</CLOSEAPPLICATION>", ""));
  {
    MessageCollector owner;
    CInstall install(*registry_);
    auto end = Install(owner, install);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->message, WMU_TASK_COMPLETE);
    EXPECT_TRUE(owner.Of(WMU_QUESTION).empty());
  }
  // "true" answered no: error 8 with the application's name, nothing installed.
  LoadDescription(Files("<CLOSEAPPLICATION>true</CLOSEAPPLICATION>", ""));
  {
    MessageCollector owner;
    CInstall install(*registry_);
    owner.SetReaction([&](const ThreadMessage& m) {
      if (m.message != WMU_QUESTION) return;
      EXPECT_EQ(m.wparam, QUESTION_CLOSEAPPLICATION);
      EXPECT_EQ(m.Text(), "Shop");
      install.Post(WMU_QUESTION_ANSWER, QUESTION_CLOSEAPPLICATION, ANSWER_NO);
    });
    auto end = Install(owner, install);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->message, WMU_ERROR);
    EXPECT_EQ(end->wparam, ERROR_CLOSEAPP);
    EXPECT_EQ(end->text, "Shop");
    // No cancel is needed here, since a refused close ends the task by itself.
    EXPECT_TRUE(install.Wait(10s));
  }
  // "user": every yes asks again while the application runs; once it has ended, the
  // installation goes on.
  LoadDescription(Files("<CLOSEAPPLICATION>user</CLOSEAPPLICATION>", ""));
  {
    MessageCollector owner;
    CInstall install(*registry_);
    std::atomic<int> asked{0};
    owner.SetReaction([&](const ThreadMessage& m) {
      if (m.message != WMU_QUESTION) return;
      // The stop has to come before the answer is posted. Questions 1 and 2 are answered with the
      // application alive, so each yes leads to another question; at the third it is gone when
      // OnStart looks again, step 0 starts and the count stays at 3.
      if (++asked == 3) StopApp();
      install.Post(WMU_QUESTION_ANSWER, QUESTION_CLOSEAPPLICATION, ANSWER_YES);
    });
    auto end = Install(owner, install);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->message, WMU_TASK_COMPLETE);
    EXPECT_EQ(asked, 3);
  }
}

// Neither a refused delete nor a failed registration counts as an error: the actions after them
// still run and the task completes.
TEST_F(InstallTaskTest, FileQuestionsRegisterWarningsAndUnzip) {
  Write(dir_ / "app/old.txt", "keep me");
  fs::path copier = CPaths::GetInstance().GetOsTempRoot() + "Quillet";
  std::string dll = PLUGIN_REGISTER_FAILS_PATH;
  testing::WriteZip(dir_ / "good.zip", {{"sub/a.txt", "a"}, {"b.txt", "b"}});
  // With SELFUPDATE on, the copier is written out at every installation.
  LoadDescription(
      Files("<SELFUPDATE>true</SELFUPDATE>",
            "<ACTION type=\"delete\"><LOCATION>$D/app/old.txt</LOCATION><ASKUSER>true</ASKUSER>"
            "</ACTION><ACTION type=\"register\"><LOCATION>" +
                dll +
                "</LOCATION></ACTION><ACTION type=\"unzip\"><LOCATION>$D/good.zip</LOCATION>"
                "<DESTINATION>$D/app/unzipped</DESTINATION></ACTION>"));
  MessageCollector owner;
  CInstall install(*registry_);
  std::vector<std::string> seen;
  owner.SetReaction([&](const ThreadMessage& m) {
    if (m.message == WMU_QUESTION) {
      seen.push_back(std::to_string(m.wparam) + ":" + m.Text());
      // Keep the file; register the library.
      install.Post(WMU_QUESTION_ANSWER, m.wparam,
                   m.wparam == QUESTION_DELETEFILE ? ANSWER_NO : ANSWER_YES);
    } else if (m.message == WMU_REGISTER_WARNING) {
      seen.push_back("warning:" + m.Text());
      // The register action waits for this acknowledgement, so without it the unzip after it would
      // not start.
      install.Post(WMU_REGISTER_WARNING_ANSWER);
    }
  });
  auto end = Install(owner, install);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->message, WMU_TASK_COMPLETE) << end->wparam;
  // Questions pass through with the step's own text, here the file's location, while a warning is
  // given the current item's text, hence "Lib (register)".
  EXPECT_EQ(seen, (std::vector<std::string>{"1:" + (dir_ / "app/old.txt").string(), "3:" + dll,
                                            "warning:Lib (register)"}));
  EXPECT_EQ(Read(dir_ / "app/old.txt"), "keep me");
  EXPECT_EQ(Read(dir_ / "marker"), "register failed\n");
  EXPECT_EQ(Read(dir_ / "app/unzipped/sub/a.txt"), "a");
  EXPECT_EQ(Read(dir_ / "app/unzipped/b.txt"), "b");
  EXPECT_NE(fs::status(copier).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_NE(LogText().find("CInstall::ExtractQuillet:" + copier.string()), std::string::npos);
}

TEST_F(InstallTaskTest, ZipEntryLeavingTheDestinationFailsWithError12) {
  // From app/out, two levels up is the test folder itself, so the second entry would land there as
  // escaped.txt. The checks below look for it there and also one level up, in app.
  testing::WriteZip(dir_ / "evil.zip", {{"fine.txt", "ok"}, {"../../escaped.txt", "bad"}});
  LoadDescription(Files("",
                        "<ACTION type=\"unzip\"><LOCATION>$D/evil.zip</LOCATION>"
                        "<DESTINATION>$D/app/out</DESTINATION></ACTION>"));
  MessageCollector owner;
  CInstall install(*registry_);
  auto end = Install(owner, install);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->message, WMU_ERROR);
  EXPECT_EQ(end->wparam, ERROR_UNZIPFILE);
  EXPECT_EQ(end->text, "Lib (unzip)");
  // The error leaves the task waiting, so the wait below would time out without this cancel.
  install.Post(WMU_THREAD_ACTION, THREAD_CANCEL);
  EXPECT_TRUE(install.Wait(10s));
  EXPECT_FALSE(fs::exists(dir_ / "escaped.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "app/escaped.txt"));
  EXPECT_NE(LogText().find("CInstallFiles::PerformActionUnzip => UnzipFile"), std::string::npos);
}

// Error 11 of an INI item names the INI file, whether its folder or the write failed.
TEST_F(InstallTaskTest, IniItemThatCannotBeWrittenFailsWithError11NamingTheFile) {
  // Sets up one obstacle for each location: blocker is a file, so no folder can be made below it,
  // and folder.ini is a folder, so it cannot be written as a file.
  Write(dir_ / "blocker", "a file where a folder should be");
  fs::create_directories(dir_ / "app/folder.ini");
  for (const std::string location : {"$D/app/folder.ini", "$D/blocker/sub/app.ini"}) {
    SCOPED_TRACE(location);
    LoadDescription(
        "<UPDATEINFO><GENERAL><VERSION>2</VERSION><SELFUPDATE>false</SELFUPDATE>"
        "</GENERAL><INI><ITEM><LOCATION>" +
        location +
        "</LOCATION><GROUP>Main</GROUP><KEY>Mode</KEY><VALUE>fast</VALUE></ITEM>"
        "</INI></UPDATEINFO>");
    MessageCollector owner;
    CInstall install(*registry_);
    auto end = Install(owner, install);
    ASSERT_TRUE(end) << LogText();
    EXPECT_EQ(end->message, WMU_ERROR);
    EXPECT_EQ(end->wparam, ERROR_WRITEFILE);
    // Dropping the two characters of "$D" leaves the path below the test folder:
    // "$D/app/folder.ini" is expected as that folder followed by "/app/folder.ini".
    EXPECT_EQ(end->text, dir_.string() + location.substr(2));
    // The steps go on after an INI error, but StepComplete then returns without ending the task,
    // so it has to be cancelled.
    install.Post(WMU_THREAD_ACTION, THREAD_CANCEL);
    EXPECT_TRUE(install.Wait(10s));
  }
}

}  // namespace
}  // namespace brelvo
