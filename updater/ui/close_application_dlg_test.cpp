/*
 * Runs the close-application dialog against real child processes. The tests start copies of sleep
 * or sh under a name holding the test's process id, so that matching by path hits nothing else,
 * then drive the dialog by its timer, by mouse or by key. Start records the children, and TearDown
 * kills and reaps those still listed, so a test that reaps a child itself has to take it off the
 * list. The application-closed flag in CRunState is shared by the tests and cleared before each.
 */
#include "updater/ui/close_application_dlg.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process_table.h"
#include "platform/process_test_support.h"
#include "updater/core/prompt.h"
#include "updater/core/run_state.h"
#include "updater/ui/dialog_results.h"
#include "updater/ui/prompt_test_support.h"
#include "updater/ui/qt_test_app.h"
#include "updater/ui/ui_test_support.h"
#include "updater/update/task_test_support.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Programs of a name no other process uses, started as children.
class CloseApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApplication();
    dir_ = fs::temp_directory_path() / ("close_app_" + std::to_string(getpid()));
    fs::create_directories(dir_ / "elsewhere");
    name_ = "CaTill" + std::to_string(getpid());
    CRunState::GetInstance().SetApplicationClosed(false);
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  // Starts a copy of sleep (ends on SIGTERM) or of sh ignoring SIGTERM at dir/<sub>/<name>.
  std::string Start(bool stubborn, const std::string& sub = "") {
    fs::path path = dir_ / sub / name_;
    if (!fs::exists(path)) fs::copy_file(stubborn ? "/bin/sh" : "/bin/sleep", path);
    pid_t pid = fork();
    if (pid == 0) {
      if (stubborn) {
        execl(path.c_str(), path.c_str(), "-c", "trap '' TERM; while :; do sleep 0.05; done",
              nullptr);
      } else {
        execl(path.c_str(), path.c_str(), "30", nullptr);
      }
      // Reached only when execl fails; _exit leaves without running the exit handlers copied from
      // the test process.
      _exit(127);
    }
    children_.push_back(pid);
    // Until execl has run, the child still has the test's own executable. The sleeps add up to at
    // most 400 x 5 ms, 2 seconds.
    for (int i = 0; i < 400 && !platform::IsProcessRunningAt(path.string()); ++i) {
      std::this_thread::sleep_for(5ms);
    }
    // The shell can be found at its path before it has run its trap command; a SIGTERM in between
    // would end it.
    if (stubborn) {
      EXPECT_TRUE(platform::WaitUntilIgnoringTerm(pid));
    }
    return path.string();
  }
  bool Alive(pid_t pid) {
    int status = 0;
    // With WNOHANG, 0 means that the child has not ended; one that has ended is reaped here.
    return waitpid(pid, &status, WNOHANG) == 0;
  }
  // Shows the dialog with a short tick until it ends by itself.
  int Show(CCloseApplicationDlg& dlg, std::chrono::milliseconds tick) {
    // showEvent starts the timer with this value, so it has to be set before DoModal.
    dlg.SetTickForTests(tick);
    return dlg.DoModal();
  }
  fs::path dir_;
  std::string name_;
  std::vector<pid_t> children_;
};

TEST_F(CloseApplicationTest, AnApplicationThatClosesEndsTheDialogAtTheFirstTick) {
  const std::string path = Start(false);
  // The same name in another folder: never asked, never ended.
  Start(false, "elsewhere");
  CCloseApplicationDlg dlg("Till", path);
  // Half a second gives sleep time to end on the polite request before the first look, so the
  // count stays at 60.
  EXPECT_EQ(Show(dlg, 500ms), IDOK);
  EXPECT_EQ(dlg.SecondsLeft(), CCloseApplicationDlg::kSeconds);
  EXPECT_FALSE(platform::IsProcessRunningAt(path));
  EXPECT_TRUE(Alive(children_[1])) << "only the program at the application's path is closed";
  EXPECT_TRUE(CRunState::GetInstance().GetApplicationClosed());
}

TEST_F(CloseApplicationTest, TheCountdownEndsTheApplicationByForceWithoutAsking) {
  const std::string path = Start(true);
  CCloseApplicationDlg dlg("Till", path);
  QString first = dlg.ExplanationControl()->Text();
  EXPECT_TRUE(first.contains("in 60 seconds")) << first.toStdString();
  EXPECT_EQ(Show(dlg, 10ms), IDOK);
  EXPECT_EQ(dlg.SecondsLeft(), 0);
  // 60 ticks bring the count to 0, but the last one goes to EndNow before the display is updated,
  // hence 59 here and 1 in the text.
  EXPECT_EQ(dlg.ProgressBar()->value(), CCloseApplicationDlg::kSeconds - 1);
  EXPECT_TRUE(dlg.ExplanationControl()->Text().contains("in 1 seconds"));
  // SIGKILL takes effect asynchronously, so this allows the process about half a second to go.
  for (int i = 0; i < 100 && platform::IsProcessRunningAt(path); ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(platform::IsProcessRunningAt(path));
}

TEST_F(CloseApplicationTest, EndNowEndsAtOnceAndCancelLeavesTheApplication) {
  const std::string path = Start(true);
  {
    CCloseApplicationDlg dlg("Till", path);
    // A tick of 10 seconds keeps the countdown out of the way: the dialog ends by the click or the
    // key, not by the timer.
    dlg.SetTickForTests(10s);
    int r =
        testing::WhileModal([&] { return dlg.DoModal(); },
                            [&] {
                              EXPECT_TRUE(testing::SaveScreenshot(dlg, "close_application"));
                              QTest::mouseClick(dlg.Button(kIdCloseCancelButton), Qt::LeftButton);
                            });
    EXPECT_EQ(r, IDCANCEL);
    EXPECT_TRUE(platform::IsProcessRunningAt(path)) << "it ignored the close request";
  }
  {
    CCloseApplicationDlg dlg("Till", path);
    dlg.SetTickForTests(10s);
    int r = testing::WhileModal([&] { return dlg.DoModal(); },
                                [&] { QTest::keyClick(&dlg, Qt::Key_Escape); });
    EXPECT_EQ(r, IDCANCEL);
  }
  CCloseApplicationDlg dlg("Till", path);
  dlg.SetTickForTests(10s);
  int r =
      testing::WhileModal([&] { return dlg.DoModal(); },
                          [&] { QTest::mouseClick(dlg.Button(kIdEndNowButton), Qt::LeftButton); });
  EXPECT_EQ(r, IDOK);
  int status = 0;
  EXPECT_EQ(waitpid(children_[0], &status, 0), children_[0]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The child is reaped and its id may be reused, so TearDown must not send it a signal.
  children_.clear();
}

TEST_F(CloseApplicationTest, AnEmptyNameIsShownAsApplication) {
  // Nothing is started and the dialog is not shown; the checks read what the constructor has laid
  // out.
  CCloseApplicationDlg dlg("", (dir_ / "missing").string());
  EXPECT_EQ(dlg.windowTitle(), "Close application");
  EXPECT_EQ(dlg.TitleControl()->Text(), "Close application");
  EXPECT_TRUE(dlg.ExplanationControl()->Text().startsWith("Updater can't end application "));
  EXPECT_TRUE(testing::LeftoverPlaceholders(dlg).isEmpty());
  EXPECT_EQ(dlg.IconControl()->geometry(), QRect(dlg.width() - 55, 9, 40, 40));
  EXPECT_EQ(dlg.Button(kIdEndNowButton)->y(), dlg.ProgressBar()->geometry().bottom() + 1 + 13);
  EXPECT_EQ(dlg.ProgressBar()->y(), dlg.ExplanationControl()->geometry().bottom() + 1 + 13);
}

TEST_F(CloseApplicationTest, ThePromptRunsTheDialogOnTheGuiThreadForAnotherThread) {
  const std::string path = Start(true);
  testing::PromptWindowThread window;
  ASSERT_TRUE(window.Pump());
  QEventLoop loop;
  bool answer = true;
  bool on_gui_thread = false;
  testing::WorkThread task([&] {
    answer = PostedCloseApplicationPrompt(window.ThreadId()).Run("Till", path);
    // The queued call runs quit on the thread that owns the loop, after the answer has been
    // stored.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  QTimer poll;
  // The modal dialog blocks its caller in a nested event loop, so a timer has to find it and click
  // Cancel from within.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dlg = dynamic_cast<CCloseApplicationDlg*>(QApplication::activeModalWidget());
    if (dlg == nullptr) return;
    on_gui_thread = dlg->thread() == QThread::currentThread();
    QTest::mouseClick(dlg->Button(kIdCloseCancelButton), Qt::LeftButton);
  });
  poll.start(10);
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_TRUE(testing::MessageCollector::WaitForCondition([&] { return task.Done(); }));
  EXPECT_TRUE(on_gui_thread);
  EXPECT_FALSE(answer) << "Cancel";
}

}  // namespace
}  // namespace brelvo
