/*
 * Runs whole updates with scripted task threads and recording windows, then checks the two records
 * they leave: the journal of what threads and windows did, and the log lines that the run returns.
 * A test first registers its windows and settings, then calls Run, and reads the process's state
 * only after that, when the process's thread has ended. The callback given to RegisterMode steers
 * a run by posting actions back to the process as window messages arrive. Tests that loop over
 * cases call SetUp and TearDown themselves, so that no case sees the records of the one before.
 */
#include "updater/process/update_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_test_support.h"
#include "updater/core/dialogs.h"
#include "updater/core/log.h"
#include "updater/core/prompt.h"
#include "updater/core/settings.h"
#include "updater/core/test_reset.h"
#include "updater/process/mode_hidden.h"
#include "updater/process/process_test_support.h"
#include "updater/update/install_journal_file.h"

namespace brelvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::Journal;
using fakes::RecordingWindow;
using fakes::ScriptedTasks;
using fakes::TaskScript;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

using UpdateProcessTest = fakes::ProcessTest;
using fakes::PostAction;

TEST_F(UpdateProcessTest, HiddenRunGoesFromTheCheckToTheFinishPassingOverEmptyPages) {
  Strings log = Run();
  // Only the check (1), the download (6) and the installation (7) get a thread. The page steps 2,
  // 3 and 5 have nothing to show here, so the process completes them itself.
  EXPECT_THAT(journal_.With("made "), ElementsAre("1", "6", "7"));
  // A skipped page's next step has started before the window learns of the page's completion.
  EXPECT_THAT(journal_.With("ui hidden "),
              ElementsAre("open 0", "TASK_COMPLETE 0", "TASK_START 1", "TASK_COMPLETE 1",
                          "TASK_COMPLETE 2", "TASK_COMPLETE 3", "TASK_START 6", "TASK_COMPLETE 5",
                          "TASK_COMPLETE 6", "TASK_START 7", "TASK_COMPLETE 7", "closed"));
  // The finish action names no task, so its lParam is 0, and the log prints that as the name of
  // task 0, TASK_INIT.
  for (const char* line :
       {"START CHANGING USER INTERFACE", "  create new user interface: HIDDEN MODE",
        "CUpdateProcess::StartTask: TASK_LICENSE", "CUpdateProcess::StartTask: TASK_SELECTUPDATE",
        "CUpdateProcess::OnTaskComplete: TASK_INSTALL DONE",
        "CUpdateProcess::OnThreadMessage -> wParam = THREAD_FINISH; lParam = "
        "TASK_INIT",
        "CUpdateProcess::OnThreadMessage -> finish update process"}) {
    EXPECT_TRUE(fakes::HasLine(log, line)) << line;
  }
  // Number 4 lies between the licence step and the update selection but is no task, so the
  // sequence has to pass over it without trying to start it. A check for an absent line passes on
  // any difference in wording, so this text must follow the process's own message letter for
  // letter.
  EXPECT_FALSE(fakes::HasLine(log, "CUpdateProcess::StartTask: Unkown task name:4"));
  EXPECT_TRUE(process_->GetInstallDone());
  EXPECT_TRUE(process_->GetFinishRequested());
  EXPECT_THAT(journal_.With("task 7 "), ElementsAre("owner", "start", "end"));
}

TEST_F(UpdateProcessTest, CancelBeforeTheInstallationEndsTheRunAndDropsTheLateCompletion) {
  // The callback comes on top of what the hidden window does by itself, so the run still moves on
  // without help. The cancel is only queued here; the process handles it after the message it is
  // busy with.
  RegisterMode("hidden", [](const RunModeContext& c, const ThreadMessage& m) {
    if (m.message == WMU_TASK_START && m.wparam == TASK_DOWNLOAD) {
      PostAction(c.process, THREAD_CANCEL);
    }
  });
  Strings log = Run({{TASK_DOWNLOAD, {TaskScript::kWaitForCancel}}});
  EXPECT_THAT(journal_.With("made "), ElementsAre("1", "6"));
  EXPECT_THAT(journal_.With("task 6 "), ElementsAre("owner", "start", "cancel", "end"));
  const Strings ui = journal_.With("ui hidden ");
  // The download's thread ends because of the cancel, and its completion must not reach the
  // window: the hidden window answers a completed download by asking for the next task, which
  // would start the installation after the cancel.
  EXPECT_EQ(std::count(ui.begin(), ui.end(), "TASK_COMPLETE 6"), 0);
  EXPECT_EQ(ui.back(), "closed");
  EXPECT_TRUE(fakes::HasLine(log, "CUpdateProcess::OnThreadMessage -> cancel update process"));
  // Nothing has been installed yet, so the cancel becomes a plain end and not a roll-back.
  EXPECT_FALSE(fakes::HasLine(log, "CUpdateProcess::StartTask: TASK_ROLLBACK"));
  EXPECT_FALSE(process_->GetInstallDone());
}

TEST_F(UpdateProcessTest, CancelDuringTheInstallationRollsBackAtOnceWithoutRollbackThread) {
  RegisterMode("hidden", [](const RunModeContext& c, const ThreadMessage& m) {
    if (m.message == WMU_TASK_START && m.wparam == TASK_INSTALL) {
      PostAction(c.process, THREAD_CANCEL);
    }
  });
  Strings log = Run({{TASK_INSTALL, {TaskScript::kWaitForCancel}}});
  // The rollback's number 9 is missing because the process does that work on its own thread. The
  // window still sees it as a normal step, with a start, full progress and a completion.
  EXPECT_THAT(journal_.With("made "), ElementsAre("1", "6", "7"));
  const Strings ui = journal_.With("ui hidden ");
  const Strings tail(ui.end() - 4, ui.end());
  EXPECT_THAT(tail, ElementsAre("TASK_START 9", "TOTAL_PROGRESS 100", "TASK_COMPLETE 9", "closed"));
  // If the cancelled installation's completion got through, the run would count as installed, and
  // the window would ask for the finish before the rollback had reported its end.
  EXPECT_EQ(std::count(ui.begin(), ui.end(), "TASK_COMPLETE 7"), 0);
  EXPECT_TRUE(fakes::HasLine(log, "CUpdateProcess::OnTaskComplete: TASK_ROLLBACK DONE"));
  EXPECT_FALSE(process_->GetInstallDone());
  EXPECT_EQ(process_->GetCurrentTask(), TASK_ROLLBACK);
}

// A cancel that arrives after the installation completed (a box was open while it did) finishes
// the update: the whole installation is not rolled back, and the finish work runs.
TEST_F(UpdateProcessTest, CancelAfterTheCompletedInstallationFinishesInstead) {
  RegisterMode("hidden", [](const RunModeContext& c, const ThreadMessage& m) {
    if (m.message == WMU_TASK_COMPLETE && m.wparam == TASK_INSTALL) {
      PostAction(c.process, THREAD_CANCEL);
    }
  });
  Strings log = Run();
  EXPECT_TRUE(fakes::HasLine(log, "CUpdateProcess::OnThreadMessage -> cancel update process"));
  // This line is what proves that the cancel was turned into a finish. The hidden window also asks
  // for the finish once the installation completes, so the two flags checked below would be true
  // even if the cancel had been ignored.
  EXPECT_TRUE(fakes::HasLine(
      log, "CUpdateProcess::OnThreadMessage -> installation already complete, finish instead"));
  EXPECT_FALSE(fakes::HasLine(log, "CUpdateProcess::StartTask: TASK_ROLLBACK"));
  EXPECT_THAT(journal_.With("made "), ElementsAre("1", "6", "7"));
  EXPECT_TRUE(process_->GetInstallDone());
  EXPECT_TRUE(process_->GetFinishRequested());
}

TEST_F(UpdateProcessTest, ErrorsAreLoggedForwardedAndAnsweredByTheHiddenWindow) {
  struct Case {
    int task;
    int code;
    std::string text;
    std::string line;  // empty: no line for the code
    bool rolls_back;
  };
  // The three cases differ in what the error leads to. A failed copy and code 13 are answered with
  // a rollback, the latter although only the version check has run, so the choice doesn't depend
  // on an installation having begun. Finding no new version just ends the run. Code 13 comes
  // without text, so the window gets "ERROR 13" with nothing after the number.
  for (const Case& c : {Case{TASK_INSTALL, ERROR_COPYFILE, "a.dll", "ERROR: copy file a.dll", true},
                        Case{TASK_CHECKVERSION, ERROR_NONEWVERSION, "updatefile.xml",
                             "No new version of Shop is found", false},
                        Case{TASK_CHECKVERSION, 13, "", "", true}}) {
    SCOPED_TRACE(c.code);
    // The framework has already called SetUp before the test body and calls TearDown once more
    // after it, so both must bear being called twice in a row.
    SetUp();
    Strings log = Run({{c.task, {TaskScript::kError, c.code, c.text}}});
    std::string forwarded =
        "ERROR " + std::to_string(c.code) + (c.text.empty() ? "" : " " + c.text);
    EXPECT_TRUE(fakes::HasLine(journal_.With("ui hidden "), forwarded));
    if (!c.line.empty()) {
      EXPECT_TRUE(fakes::HasLine(log, c.line));
    }
    // Counts the lines so that an error logged twice fails too. The copy error gives one line; the
    // other two cases give none, since the message about the new version doesn't begin with ERROR
    // and code 13 has no line.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.starts_with("ERROR"); }),
              c.line.starts_with("ERROR") ? 1 : 0);
    EXPECT_EQ(fakes::HasLine(log, "CUpdateProcess::StartTask: TASK_ROLLBACK"), c.rolls_back);
    EXPECT_TRUE(process_->GetFinishRequested());
    TearDown();
  }
}

TEST_F(UpdateProcessTest, QuestionsAndRegisterWarningsTravelToTheWindowAndBack) {
  Strings log = Run({{TASK_CHECKVERSION, {TaskScript::kQuestion, 7, ""}},
                     {TASK_DOWNLOAD, {TaskScript::kRegisterWarning, 0, "x.dll"}},
                     {TASK_INSTALL, {TaskScript::kQuestion, QUESTION_CLOSEAPPLICATION, "Shop"}}});
  // The first number is the question and the second its answer: "answer 2 0" below belongs to the
  // log's "question: 2 -> answer: 0". Each answer stands before "end", so the task has received it
  // before its thread is over.
  EXPECT_THAT(journal_.With("task 1 "), ElementsAre("owner", "start", "answer 7 7", "end"));
  EXPECT_THAT(journal_.With("task 6 "), ElementsAre("owner", "start", "warning answered", "end"));
  EXPECT_THAT(journal_.With("task 7 "), ElementsAre("owner", "start", "answer 2 0", "end"));
  EXPECT_TRUE(fakes::HasLine(journal_.With("ui hidden "), "QUESTION 2 Shop"));
  for (const char* line : {"WARNING: file x.dll not registered", "QUESTION_ID: 2",
                           "QUESTIONANSWER_ID: question: 2 -> answer: 0"}) {
    EXPECT_TRUE(fakes::HasLine(log, line)) << line;
  }
  EXPECT_TRUE(process_->GetInstallDone());
}

// What the hidden window does to move the run on, for windows of other modes in these tests.
void MoveOn(const RunModeContext& c, const ThreadMessage& m) {
  // Completed pages are left out on purpose. When a page is skipped, the process has started the
  // next step before the window hears of the completion, so another request from here would ask
  // for a step beyond it.
  if (m.message != WMU_TASK_COMPLETE) return;
  if (m.wparam == TASK_INSTALL || m.wparam == TASK_ROLLBACK) {
    PostAction(c.process, THREAD_FINISH);
  } else if (m.wparam == TASK_INIT || m.wparam == TASK_CHECKVERSION || m.wparam == TASK_DOWNLOAD) {
    PostAction(c.process, THREAD_STARTNEXTTASK);
  }
}

// A task's prompt reaches the window that shows, not the log, and the window's answer reaches the
// task; a window that does not answer it gives No.
TEST_F(UpdateProcessTest, PromptsTravelToTheWindowAndItsAnswerToTheTask) {
  struct Case {
    const char* mode;
    std::uint32_t prompt;
    int answer;  // of the window; -1: it lets the prompt go
    const char* got;
  };
  for (const Case& c : {Case{"full", WMU_CLOSE_APPLICATION, ANSWER_YES, "prompt yes"},
                        Case{"full", WMU_PROXY_AUTHENTICATION, ANSWER_NO, "prompt no"},
                        Case{"full", WMU_CLOSE_APPLICATION, -1, "prompt no"},
                        Case{"hidden", WMU_PROXY_AUTHENTICATION, -1, "prompt no"},
                        // Nothing of that name runs: ended without asking, it has gone.
                        Case{"hidden", WMU_CLOSE_APPLICATION, -1, "prompt yes"}}) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.prompt));
    SetUp();
    const int answer = c.answer;
    const bool full = std::string(c.mode) == "full";
    RegisterMode(c.mode, [answer, full](const RunModeContext& rc, const ThreadMessage& m) {
      // PromptOf gives null for a message that is not a prompt. With an answer of -1 the window
      // leaves the prompt alone, and the task gets No once the request is let go.
      if (const PromptRequest* request = PromptOf(m); request != nullptr && answer >= 0) {
        request->Answer(answer == ANSWER_YES);
      }
      // The hidden window already asks for the next step itself; calling MoveOn for it as well
      // would post every request twice.
      if (full) MoveOn(rc, m);
    });
    UseSettings(std::string("-mode ") + c.mode + " -appname Shop");
    // The process id makes a program name that nothing running should bear. The hidden window ends
    // the named program without asking, so a plain name could hit a real one.
    Strings log = Run(
        {{TASK_DOWNLOAD,
          {TaskScript::kPrompt, static_cast<int>(c.prompt), "Till" + std::to_string(::getpid())}}});
    EXPECT_THAT(journal_.With("task 6 "), ElementsAre("owner", "start", c.got, "end"));
    const std::string shown = fakes::MessageName(c.prompt) + " 0";
    EXPECT_TRUE(fakes::HasLine(journal_.With(std::string("ui ") + c.mode + " "), shown));
    EXPECT_FALSE(std::any_of(log.begin(), log.end(),
                             [](const std::string& l) { return l.starts_with("QUESTION"); }));
    EXPECT_TRUE(process_->GetInstallDone());
    TearDown();
  }
}

// A task that waits for a prompt's answer never holds up the run: the cancel that comes instead
// of the answer, and the end of the run, release it, and it ends within the process's waits.
TEST_F(UpdateProcessTest, ATaskWaitingForAPromptIsReleasedByACancelAndByTheEndOfTheRun) {
  for (int action : {THREAD_CANCEL, THREAD_FINISH}) {
    SCOPED_TRACE(action);
    SetUp();
    // Holding the requests keeps them open. A prompt that the window lets go is answered No at
    // once, and then the task would never be waiting when the cancel or the finish arrives.
    std::vector<std::shared_ptr<const PromptRequest>> kept;  // never answered
    RegisterMode("full", [&kept, action](const RunModeContext& c, const ThreadMessage& m) {
      if (const auto* request = m.Data<std::shared_ptr<const PromptRequest>>()) {
        kept.push_back(*request);
        PostAction(c.process, action);
      }
      MoveOn(c, m);
    });
    UseSettings("-mode full -appname Shop");
    Strings log = Run({{TASK_INSTALL, {TaskScript::kPrompt, WMU_CLOSE_APPLICATION, "Till"}}});
    // Both actions release the prompt with No. Only the cancel is also passed on to the task,
    // after that answer, and it leads to the rollback, whose completion makes MoveOn ask for the
    // finish.
    if (action == THREAD_CANCEL) {
      EXPECT_THAT(journal_.With("task 7 "),
                  ElementsAre("owner", "start", "prompt no", "cancel", "end"));
      EXPECT_TRUE(fakes::HasLine(log, "CUpdateProcess::OnTaskComplete: TASK_ROLLBACK DONE"));
    } else {
      EXPECT_THAT(journal_.With("task 7 "), ElementsAre("owner", "start", "prompt no", "end"));
    }
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
      return l.find("still running") != std::string::npos;
    })) << "the task was waited for to the bound";
    ASSERT_EQ(kept.size(), 1u);
    // The request is closed although the window still holds it and never answered it.
    EXPECT_FALSE(kept[0]->Open());
    TearDown();
  }
}

TEST_F(UpdateProcessTest, RunWithoutAWindowForItsModeEnds) {
  // No window is registered for "full" here, so a mode that other tests use fails just like an
  // unknown word. The message quotes the mode exactly as the settings gave it, capitals included.
  for (const char* mode : {"Full", "full", "nonsense"}) {
    SCOPED_TRACE(mode);
    SetUp();
    UseSettings(std::string("-mode ") + mode + " -appname Shop");
    Strings log = Run();
    // The run ends when the initial step completes, before the first task thread is asked for.
    EXPECT_THAT(journal_.With("made "), IsEmpty());
    EXPECT_THAT(journal_.With("ui "), IsEmpty());
    EXPECT_TRUE(fakes::HasLine(log, std::string("CUpdateProcess::OnTaskComplete: no user "
                                                "interface for run mode \"") +
                                        mode + "\", update process ends"));
    TearDown();
  }
}

TEST_F(UpdateProcessTest, TaskThreadThatCannotBeMadeEndsTheRun) {
  // The maker gives null for every task, so the version check, the first task with a thread,
  // already fails. The run has to end by itself then, because no completion will ever arrive to
  // move it on.
  Strings log = RunWith([](int) { return nullptr; });
  EXPECT_TRUE(fakes::HasLine(log, "CUpdateProcess::StartTask: no thread for TASK_CHECKVERSION"));
  EXPECT_FALSE(process_->GetFinishRequested());
}

TEST_F(UpdateProcessTest, ThreadActionsMoveTheSequenceOnlyForward) {
  RegisterMode("full", [](const RunModeContext& c, const ThreadMessage& m) {
    if (m.message != WMU_TASK_COMPLETE) return;
    if (m.wparam == TASK_INIT) {
      // Actions are handled in the order posted. The two starts name no later task and are passed
      // over, and the pause is logged but holds nothing up, so only the last action counts: it
      // moves the run from task 0 to task 1.
      PostAction(c.process, THREAD_STARTTASK, TASK_NEXTTASK);  // never after the current task
      PostAction(c.process, THREAD_STARTTASK, TASK_INIT);
      PostAction(c.process, THREAD_PAUSE);
      PostAction(c.process, THREAD_STARTNEXTTASK);
    } else if (m.wparam == TASK_CHECKVERSION) {
      // The skip moves the position from 1 to 2 without starting that page, and the next request
      // then starts 3, the licence. With nothing to show, the run goes on by itself to the
      // download.
      PostAction(c.process, THREAD_SKIPNEXTTASK);  // passes over the HTML message
      PostAction(c.process, THREAD_STARTNEXTTASK);
    } else if (m.wparam == TASK_DOWNLOAD) {
      PostAction(c.process, THREAD_FINISH);
    }
  });
  UseSettings("-mode full -appname Shop");
  Strings log = Run();
  EXPECT_THAT(journal_.With("made "), ElementsAre("1", "6"));
  EXPECT_FALSE(fakes::HasLine(log, "CUpdateProcess::StartTask: TASK_HTMLMESSAGE"));
  EXPECT_TRUE(fakes::HasLine(log, "CUpdateProcess::StartTask: TASK_LICENSE"));
  EXPECT_TRUE(fakes::HasLine(log, "CUpdateProcess::OnThreadMessage -> pause update process"));
  EXPECT_TRUE(fakes::HasLine(
      log, "CUpdateProcess::OnThreadMessage -> wParam = THREAD_STARTTASK; lParam = TASK_NEXTTASK"));
  EXPECT_FALSE(process_->GetInstallDone());
}

TEST_F(UpdateProcessTest, ModeChangeMakesTheNewWindowAndRepostsTheLastMessage) {
  // This window never asks for the next task. The run goes on only because the new window is sent
  // the last message again and answers it.
  RegisterMode("full", [](const RunModeContext& c, const ThreadMessage& m) {
    if (m.message == WMU_TASK_COMPLETE && m.wparam == TASK_INIT) {
      PostThreadMessage(c.process, WMU_CHANGE_MODE, 0, 0, std::string("hidden"));
    }
  });
  UseSettings("-mode full -appname Shop");
  Run();
  EXPECT_THAT(journal_.With("ui full "), ElementsAre("open 0", "TASK_COMPLETE 0", "closed"));
  const Strings hidden = journal_.With("ui hidden ");
  ASSERT_GE(hidden.size(), 3u);
  EXPECT_THAT(Strings(hidden.begin(), hidden.begin() + 3),
              ElementsAre("open 0", "TASK_COMPLETE 0", "TASK_START 1"));
  EXPECT_EQ(process_->GetRunMode(), "hidden");
  EXPECT_TRUE(process_->GetInstallDone());
}

TEST_F(UpdateProcessTest, ModeChangeToAWindowThatCannotBeMadeKeepsTheRunGoing) {
  struct Unopenable : RunModeWindow {
    bool Open() override { return false; }
    void OnWindowMessage(const ThreadMessage&) override {}
  };
  for (const char* mode : {"silent", "verysilent"}) {
    SCOPED_TRACE(mode);
    SetUp();
    // One maker gives no window, the other a window that does not open.
    windows_.Add("silent", [](const RunModeContext&) { return nullptr; });
    windows_.Add("verysilent",
                 [](const RunModeContext&) { return std::make_unique<Unopenable>(); });
    RegisterMode("hidden", [mode](const RunModeContext& c, const ThreadMessage& m) {
      // The hidden window also asks for the next task on this same completion, so the failed
      // change falls in the middle of a run that keeps moving.
      if (m.message == WMU_TASK_COMPLETE && m.wparam == TASK_CHECKVERSION) {
        PostThreadMessage(c.process, WMU_CHANGE_MODE, 0, 0, std::string(mode));
      }
    });
    Strings log = Run();
    EXPECT_TRUE(fakes::HasLine(log, std::string("  user interface ") + mode +
                                        " could not be opened, the current one stays"));
    const Strings ui = journal_.With("ui hidden ");
    // Only a change that succeeds may send the last message again. A second completion here would
    // make the hidden window ask for the next task twice.
    EXPECT_EQ(std::count(ui.begin(), ui.end(), "TASK_COMPLETE 1"), 1) << "nothing shown twice";
    EXPECT_EQ(std::count(ui.begin(), ui.end(), "closed"), 1);
    EXPECT_EQ(ui.back(), "closed");
    EXPECT_EQ(process_->GetRunMode(), "hidden");
    EXPECT_TRUE(process_->GetInstallDone()) << "the hidden window moved the run on to its end";
    TearDown();
  }
}

TEST_F(UpdateProcessTest, ThreadThatOutstaysItsCompletionIsWaitedForInRoundsThenJoinedAtTheEnd) {
  Strings log = Run({{TASK_CHECKVERSION, {TaskScript::kLinger}}});
  // Each round writes one line, so 59 lines show that the wait ran to its bound. With the default
  // round of one second that takes 59 seconds, which is why SetWaitRound exists. The run then goes
  // on, and the thread is joined at the end.
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "CUpdateProcess::OnTaskComplete - Waiting TASK_CHECKVERSION ..."),
            CUpdateProcess::kWaitRounds);
  EXPECT_THAT(journal_.With("task 1 "), ElementsAre("owner", "start", "end"));
  EXPECT_TRUE(process_->GetInstallDone());
}

TEST_F(UpdateProcessTest, TaskWaitingAfterItsErrorEndsBeforeTheRollbackStarts) {
  Strings log = Run({{TASK_INSTALL, {TaskScript::kErrorAndWait, ERROR_COPYFILE, "a.dll"}}});
  EXPECT_THAT(journal_.With("task 7 "), ElementsAre("owner", "start", "cancel", "end"));
  EXPECT_TRUE(fakes::HasLine(log, "CUpdateProcess::StartTask -> end the waiting task"));
  // The rollback starts only once the failed installation's thread has ended, and its
  // completion waits for nothing.
  const Strings all = journal_.With("");
  // If the thread's end is missing from the journal, this is all.end(), which lies after the
  // rollback's entry, so the comparison below fails in that case too.
  auto ended = std::find(all.begin(), all.end(), "task 7 end");
  auto rollback = std::find(all.begin(), all.end(), "ui hidden TASK_START 9");
  ASSERT_NE(rollback, all.end());
  EXPECT_LT(ended, rollback);
  EXPECT_FALSE(fakes::HasLine(log, "CUpdateProcess::OnTaskComplete - Waiting TASK_ROLLBACK ..."));
  EXPECT_TRUE(fakes::HasLine(log, "CUpdateProcess::OnTaskComplete: TASK_ROLLBACK DONE"));
}

TEST_F(UpdateProcessTest, AboutBoxIsShownBetweenItsLogLines) {
  // The dialog writes into the run's own log, which makes its place between the two ABOUT lines
  // visible.
  struct AboutDialogs : UpdaterDialogs {
    void ShowAbout() override { CLog::GetInstance().WriteLine("about box shown"); }
  } dialogs;
  run_dialogs_ = &dialogs;
  RegisterMode("full", [](const RunModeContext& c, const ThreadMessage& m) {
    if (m.message == WMU_TASK_COMPLETE && m.wparam == TASK_INIT) {
      // The about box comes before the cancel because messages are handled in order of arrival.
      // The cancel is needed to end the run, as this window never moves it on.
      PostThreadMessage(c.process, WMU_ABOUT);
      PostAction(c.process, THREAD_CANCEL);
    }
  });
  UseSettings("-mode full -appname Shop");
  Strings log = Run();
  auto at = std::find(log.begin(), log.end(), "ABOUT: user wants to see about dialog");
  ASSERT_NE(at, log.end());
  ASSERT_LT(at + 2, log.end());
  EXPECT_EQ(at[1], "about box shown");
  EXPECT_EQ(at[2], "ABOUT: user closed about dialog");
}

// A cut-off installation that the start-up's recovery cannot undo whole (a folder stands where a
// file is to come back) blocks every new installation, with an error that names the file; once
// the block is gone, the next start recovers first and the run installs.
TEST_F(UpdateProcessTest, NoInstallationStartsOverOneThatIsNotRolledBackWhole) {
  const fs::path target = dir_ / "app" / "lib.so";
  const fs::path backup = fs::path(CPaths::GetInstance().GetRollbackFolder()) / "lib.so";
  // The inner folder keeps the one at the target from being empty, so putting the file back can't
  // simply replace it.
  fs::create_directories(target / "in the way");
  std::ofstream(backup) << "release 1";
  // One journal entry written by hand: a leading 0, the backup's path and the path it goes back
  // to, separated by tabs. It has to stay in the format that the recovery reads.
  std::ofstream(InstallJournalPath())
      << "0\t" << backup.string() << "\t" << target.string() << "\n";

  EXPECT_EQ(RollBackInterruptedInstallation(platform::RegistryStore::Default()),
            Recovery::kIncomplete);
  Strings log = Run();
  // The block takes effect only when the installation's turn comes, so the check and the download
  // still run.
  EXPECT_THAT(journal_.With("made "), ElementsAre("1", "6")) << "no installation task";
  EXPECT_TRUE(fakes::HasLine(journal_.With("ui hidden "), "ERROR 11 " + target.string()));
  EXPECT_TRUE(fakes::HasLine(log, "CRollback::PerformAction: not restored " + target.string()));
  EXPECT_TRUE(fakes::HasLine(
      log, "CUpdateProcess::StartTask: TASK_ROLLBACK"));  // the interface's answer to the error
  EXPECT_FALSE(process_->GetInstallDone());
  // The journal file must outlive the failed rollback; it is what lets the next start try the
  // recovery again.
  EXPECT_TRUE(fs::exists(InstallJournalPath()));

  fs::remove_all(target);
  // This clears the test's own record, not the installation's journal file, which the recovery
  // below still needs.
  journal_.Clear();
  CLog::GetInstance().Open(log_.string(), false);
  EXPECT_EQ(RollBackInterruptedInstallation(platform::RegistryStore::Default()),
            Recovery::kRolledBack);
  log = Run();
  EXPECT_TRUE(fakes::HasLine(log, "INTERRUPTED INSTALLATION ROLLED BACK"));
  EXPECT_THAT(journal_.With("made "), ElementsAre("1", "6", "7"));
  EXPECT_TRUE(process_->GetInstallDone());
  // The scripted installation writes no files, so these bytes can only come from the recovery.
  EXPECT_EQ(platform::FileBytes(target), "release 1");
  EXPECT_FALSE(fs::exists(InstallJournalPath()));
}

}  // namespace
}  // namespace brelvo
