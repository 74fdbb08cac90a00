/*
 * Plays the update process's side of the wizard: the tests send the messages it would send, press
 * the buttons and compare what the sheet shows and posts. Each test describes an update, opens the
 * sheet at a task and then sends messages in the order of a run. Posted hands over what has been
 * posted since it was last read, so each check covers only the steps just before it. A handler for
 * a modal dialog has to be set up before the step that opens the dialog, because that step doesn't
 * return until the dialog is closed.
 */
#include "updater/ui/mode_full_sheet.h"

#include <gtest/gtest.h>

#include <QCloseEvent>

#include "updater/ui/dialog_results.h"
#include "updater/ui/message_dialogs.h"
#include "updater/ui/wizard_page_check.h"
#include "updater/ui/wizard_page_finish.h"
#include "updater/ui/wizard_page_progress.h"
#include "updater/ui/wizard_page_welcome.h"
#include "updater/ui/wizard_test_support.h"
#include "updater/update/update_actions.h"

namespace brelvo {
namespace {

using testing::Posts;

class SheetTest : public testing::WizardTest {
 protected:
  // Checks that `page` is active with no template placeholder left, and grabs it.
  void ExpectPage(CModeFullPage* page, const char* shot) {
    // The shot name is added to the failures here, since several tests share this check and the
    // line alone doesn't tell which page failed.
    EXPECT_EQ(sheet_->ActivePage(), page) << shot;
    EXPECT_TRUE(testing::LeftoverPlaceholders(*page).isEmpty())
        << shot << ": " << testing::LeftoverPlaceholders(*page).join("|").toStdString();
    EXPECT_TRUE(testing::SaveScreenshot(*sheet_, QStringLiteral("wizard_%1").arg(shot)));
  }
  // Presses Cancel (or sends the close box) and answers the stop question with `key` or
  // `button`.
  void CancelAnswering(int button, bool close_box = false) {
    // Set up before the press and kept in a local until the press has been handled. The press
    // blocks inside the question, so nothing after it could answer.
    auto answer = testing::OnNextModal<CConfirmationDlg>([button](CConfirmationDlg& d) {
      EXPECT_EQ(d.windowTitle(), "Stop updating");
      // 0 stands for Escape and any other value is the id of the button to click.
      if (button == 0) {
        QTest::keyClick(&d, Qt::Key_Escape);
      } else {
        QTest::mouseClick(d.Button(button), Qt::LeftButton);
      }
    });
    if (close_box) {
      // The event is sent straight to the sheet, as the close box would cause it. The sheet
      // ignores it, so the same window can be used for the next answer.
      QCloseEvent close;
      QCoreApplication::sendEvent(sheet_.get(), &close);
      Settle();
    } else {
      Click(sheet_->CancelButton());
    }
  }
};

// One whole run from the welcome page to Finish. After each step both the page and the posts are
// checked, so a button that moved the wizard by itself would show up.
TEST_F(SheetTest, PagesChangeOnlyOnTaskStartAndTheButtonsOnlyAsk) {
  Describe("");
  Open(TASK_INIT);
  EXPECT_EQ(sheet_->windowTitle(), "Updater - Update Till");
  EXPECT_FALSE(sheet_->BackButton()->isVisible());
  EXPECT_EQ(sheet_->NextButton()->text(), "Next");
  ExpectPage(static_cast<CModeFullPage*>(sheet_->WelcomePage()), "welcome");

  // The completion enables Next but leaves the page as it is, so the click that follows can only
  // ask for the next task.
  Send(WMU_TASK_COMPLETE, TASK_INIT);
  Click(sheet_->NextButton());
  EXPECT_EQ(Posted(), (Posts{Action(THREAD_STARTNEXTTASK)}));
  EXPECT_EQ(sheet_->ActivePage(), static_cast<CModeFullPage*>(sheet_->WelcomePage()))
      << "the process moves the wizard on, not Next";

  Send(WMU_TASK_START, TASK_CHECKVERSION);
  // Starting a task locks Next again although the task before had unlocked it.
  EXPECT_FALSE(sheet_->NextButton()->isEnabled());
  EXPECT_EQ(sheet_->CheckPage()->StatusControl()->Text(), "Connecting to server...");
  Send(WMU_TASK_COMPLETE, TASK_CHECKVERSION);
  EXPECT_EQ(sheet_->CheckPage()->StatusControl()->Text(), "New version (2.0) available!");
  ExpectPage(sheet_->CheckPage(), "check");
  Click(sheet_->NextButton());
  EXPECT_EQ(Posted(), (Posts{Action(THREAD_STARTNEXTTASK)}));

  Send(WMU_TASK_START, TASK_SELECTUPDATE);
  Click(sheet_->NextButton());  // an empty tree asks at once, then Next asks again
  // For the selection the posts are completions with the task's number, not THREAD_STARTNEXTTASK,
  // because the user's choice is what ends that task.
  EXPECT_EQ(Posted(), (Posts{{WMU_TASK_COMPLETE, TASK_SELECTUPDATE, 0},
                             {WMU_TASK_COMPLETE, TASK_SELECTUPDATE, 0}}));

  Send(WMU_TASK_START, TASK_DOWNLOAD);
  EXPECT_FALSE(sheet_->NextButton()->isEnabled());
  Send(WMU_FILE_PROGRESS, 40, 0, std::string("/srv/u/data (copy).bin"));
  Send(WMU_TOTAL_PROGRESS, 20);
  ExpectPage(sheet_->DownloadPage(), "download");
  Send(WMU_TASK_COMPLETE, TASK_DOWNLOAD);
  Click(sheet_->NextButton());
  EXPECT_EQ(Posted(), (Posts{Action(THREAD_STARTNEXTTASK)}));

  Send(WMU_TASK_START, TASK_INSTALL);
  EXPECT_EQ(sheet_->InstallPage()->FileLine()->Text(), "Initialising...");
  Send(WMU_FILE_PROGRESS, 100, 0, std::string("Copying file data.bin"));
  ExpectPage(sheet_->InstallPage(), "install");
  // Progress of 100 is not the end of the installation. Only the completion message sets the flag,
  // and the flag changes what Next does.
  EXPECT_FALSE(sheet_->IsInstallDone());
  Send(WMU_TASK_COMPLETE, TASK_INSTALL);
  EXPECT_TRUE(sheet_->IsInstallDone());
  Click(sheet_->NextButton());
  EXPECT_TRUE(Posted().empty()) << "after the installation Next shows the finish page itself";
  // The press on Next sets this, not the completion. From here on closing the window finishes the
  // run without a question.
  EXPECT_TRUE(sheet_->IsFinished());
  EXPECT_FALSE(sheet_->NextButton()->isVisible());
  EXPECT_FALSE(sheet_->CancelButton()->isEnabled());
  ExpectPage(static_cast<CModeFullPage*>(sheet_->FinishPage()), "finish");
  Click(sheet_->FinishButton());
  EXPECT_EQ(Posted(), (Posts{Action(THREAD_FINISH)}));
}

// Tries each way into the stop question, which are the button, the close box and Escape, and each
// way out of it.
TEST_F(SheetTest, CancelAsksAndOnlyYesCancels) {
  Describe("");
  Open(TASK_INIT);
  Send(WMU_TASK_START, TASK_DOWNLOAD);
  // Three refusals in a row: the No button, Escape in the question, and No after the close box.
  // One check after them is enough, as a post from any of them would still be waiting.
  CancelAnswering(kIdNoButton);
  CancelAnswering(0);
  CancelAnswering(kIdNoButton, true);
  EXPECT_TRUE(Posted().empty()) << "No, Escape and a closed box cancel nothing";
  CancelAnswering(kIdYesButton);
  EXPECT_EQ(Posted(), (Posts{Action(THREAD_CANCEL)}));
  CancelAnswering(kIdYesButton, true);
  EXPECT_EQ(Posted(), (Posts{Action(THREAD_CANCEL)}));
  // Escape on the sheet is its Cancel button.
  auto answer = testing::OnNextModal<CConfirmationDlg>(
      [](CConfirmationDlg& d) { QTest::mouseClick(d.Button(kIdYesButton), Qt::LeftButton); });
  // The key goes to the sheet here and not to the question, so the fixture's helper doesn't fit
  // and the handler is set up by hand.
  QTest::keyClick(sheet_.get(), Qt::Key_Escape);
  Settle();
  EXPECT_EQ(Posted(), (Posts{Action(THREAD_CANCEL)}));
  EXPECT_EQ(sheet_->ActivePage(), static_cast<CModeFullPage*>(sheet_->DownloadPage()))
      << "the process decides what a cancel does";
}

TEST_F(SheetTest, ForcedUpdateKeepsCancelLockedUntilTheRunIsFinished) {
  // The second argument adds an element to the description, here the one that forces the update.
  Describe("", "<FORCEUPDATE>true</FORCEUPDATE>");
  Open(TASK_INIT);
  // Locked before any message was sent, because Open handles the first task's start itself.
  EXPECT_FALSE(sheet_->CancelButton()->isEnabled());
  for (int task : {TASK_INIT, TASK_CHECKVERSION, TASK_DOWNLOAD}) {
    Send(WMU_TASK_START, task);
    EXPECT_FALSE(sheet_->CancelButton()->isEnabled()) << task;
    // Completions enable Next and must not free Cancel with it, so the lock is checked after both
    // messages of each task.
    Send(WMU_TASK_COMPLETE, task);
    EXPECT_FALSE(sheet_->CancelButton()->isEnabled()) << task;
  }
  QCloseEvent close;
  // No handler is set up for a dialog here, since neither the close box nor Escape may open one.
  QCoreApplication::sendEvent(sheet_.get(), &close);
  QTest::keyClick(sheet_.get(), Qt::Key_Escape);
  Settle();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "nothing asks";
  EXPECT_TRUE(Posted().empty());

  Send(WMU_TASK_START, TASK_INSTALL);
  Send(WMU_TASK_COMPLETE, TASK_INSTALL);
  // This press brings up the finish page. With Finish visible the close box is no longer ignored,
  // and since the run is finished it posts without asking. Cancel itself stays disabled.
  Click(sheet_->NextButton());
  QCloseEvent on_finish;
  QCoreApplication::sendEvent(sheet_.get(), &on_finish);
  Settle();
  EXPECT_EQ(Posted(), (Posts{Action(THREAD_FINISH)})) << "closing the finish page finishes";
}

// Each row sends one error, reads the box and closes it, and then looks for the rollback request.
// The rows cover each way an explanation is filled: megabytes, file name, whole text and nothing.
TEST_F(SheetTest, ErrorsShowTheirTextsThenRollBackOrQuit) {
  Describe("");
  Open(TASK_INIT);
  Send(WMU_TASK_START, TASK_INSTALL);
  struct Case {
    int code;
    std::int64_t lparam;
    std::string text;
    const char* caption;
    const char* explanation;
    // Whether the button for more information is enabled. The unknown error has no further text,
    // so there it must be disabled.
    bool more;
  };
  // 5000000 bytes are 4.76 megabytes and are shown as 4. A file loses its folder and the remark in
  // brackets, so "C:\App\data.bin (copy)" becomes data.bin, while the application's name is shown
  // as it came. 13 has no row in the sheet's table and must look like the unknown error.
  const Case cases[] = {
      {ERROR_NODISKSPACE, 5000000, "", "Insufficient diskspace",
       "Insufficient diskspace. There is 4 mb needed.", true},
      {ERROR_FILENOTFOUND, 0, "C:\\App\\data.bin (copy)", "File not found",
       "The file data.bin was not found.", true},
      {ERROR_UNZIPFILE, 0, "/srv/u/pack.zip", "Can't unzip file",
       "The file pack.zip can't be unzipped.", true},
      {ERROR_CLOSEAPP, 0, "Till Desk", "Can't close application",
       "You need to close Till Desk before installing updates.", true},
      {ERROR_UNKNOWN, 0, "", "Unknown error", "An unknown error occurred.", false},
      {13, 0, "", "Unknown error", "An unknown error occurred.", false},
  };
  // The rollback is only asked for and never started here, so the sheet stays on the install page
  // and can take the next error.
  for (const Case& c : cases) {
    auto answer = testing::OnNextModal<CErrorDlg>([&](CErrorDlg& d) {
      EXPECT_EQ(d.windowTitle().toStdString(), c.caption);
      EXPECT_EQ(d.TitleControl()->Text(), "Error");
      EXPECT_EQ(d.ExplanationControl()->Text().toStdString(), c.explanation);
      EXPECT_EQ(d.Button(kIdMoreButton)->isEnabled(), c.more) << c.code;
      EXPECT_EQ(d.Button(kIdMoreButton)->text(), "More information >>");
      QTest::mouseClick(d.Button(kIdOkButton), Qt::LeftButton);
    });
    // A row without text sends an empty std::any, which is a message without a payload and not one
    // with an empty string.
    Send(WMU_ERROR, c.code, c.lparam, c.text.empty() ? std::any() : std::any(c.text));
    EXPECT_EQ(Posted(), (Posts{Action(THREAD_STARTTASK, TASK_ROLLBACK)})) << c.code;
  }
  auto answer = testing::OnNextModal<CErrorDlg>([](CErrorDlg& d) {
    EXPECT_EQ(d.windowTitle(), "Server error");
    QTest::keyClick(&d, Qt::Key_Escape);
  });
  Send(WMU_ERROR, ERROR_SERVER, 0, std::string("updatefile.xml"));
  // WM_QUIT isn't among the recorded posts. The fixture reports it through quit_, so both are
  // checked to show that no rollback was asked for.
  EXPECT_TRUE(Posted().empty());
  EXPECT_TRUE(quit_) << "a server error ends the process (WM_QUIT)";
}

TEST_F(SheetTest, NoNewVersionShowsNoBoxAndOffersOnlyFinish) {
  Describe("");
  Open(TASK_INIT);
  Send(WMU_TASK_START, TASK_CHECKVERSION);
  Send(WMU_ERROR, ERROR_NONEWVERSION);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(sheet_->CheckPage()->StatusControl()->Text(), "No new version available...");
  EXPECT_FALSE(sheet_->CancelButton()->isEnabled());
  // Nothing is posted until Finish is pressed: finding no new version doesn't end the run by
  // itself.
  EXPECT_TRUE(Posted().empty());
  ExpectPage(sheet_->CheckPage(), "check_no_new_version");
  Click(sheet_->FinishButton());
  EXPECT_EQ(Posted(), (Posts{Action(THREAD_FINISH)}));
}

// Covers the three kinds of question with their answers, then the pause after a Yes, an unknown
// question and the register warning.
TEST_F(SheetTest, QuestionsAreAnsweredYesOnlyByYes) {
  Describe("", "<CLOSEAPPLICATION>user</CLOSEAPPLICATION>");
  Open(TASK_INIT);
  // Shortened from 200 milliseconds, but kept above zero, because a delay of zero would be
  // answered at once and the pause would go untested.
  sheet_->SetCloseAnswerDelayForTests(std::chrono::milliseconds(30));
  Send(WMU_TASK_START, TASK_INSTALL);
  // Locations as a description joins them to the application's folder: shown in one form.
  const CFileActionDelete del("/opt/till\\old.dll", true);
  // The payloads below hold pointers to these two actions, so both must outlive the loop.
  const CFileActionRegister reg("/opt/till/ocx/grid.ocx", true);
  struct Case {
    int id;
    // Holds either a pointer to an action or a plain string. std::any is read back by its exact
    // type, so the pointers are cast to const CAction* before they are stored.
    std::any payload;
    int button;  // 0: Escape
    int answer;
    const char* caption;
    const char* explanation_start;
  };
  const Case cases[] = {
      {QUESTION_DELETEFILE, static_cast<const CAction*>(&del), kIdYesButton, ANSWER_YES,
       "Delete file", "The update wants to delete the file /opt/till/old.dll."},
      {QUESTION_DELETEFILE, std::string("/opt/till/app\\data\\old.dll"), kIdNoButton, ANSWER_NO,
       "Delete file", "The update wants to delete the file /opt/till/app/data/old.dll."},
      {QUESTION_DELETEFILE, static_cast<const CAction*>(&del), 0, ANSWER_NO, "Delete file",
       "The update wants"},  // Escape is no consent
      {QUESTION_REGISTERFILE, static_cast<const CAction*>(&reg), kIdYesButton, ANSWER_YES,
       "Register file", "The file grid.ocx could not be registered."},
      {QUESTION_CLOSEAPPLICATION, std::string("Till Desk"), kIdNoButton, ANSWER_NO,
       "Close application", "Till Desk needs to be closed"},
  };
  for (const Case& c : cases) {
    auto answer = testing::OnNextModal<CConfirmationDlg>([&](CConfirmationDlg& d) {
      EXPECT_EQ(d.windowTitle().toStdString(), c.caption);
      EXPECT_EQ(d.TitleControl()->Text(), "Confirmation required");
      EXPECT_TRUE(d.ExplanationControl()->Text().startsWith(c.explanation_start))
          << d.ExplanationControl()->Text().toStdString();
      // Both separators occur in the locations sent, as in "/opt/till/app\data\old.dll", and no
      // text in the box may still mix them.
      EXPECT_EQ(testing::TextsWithMixedSeparators(d).join(QStringLiteral("\n")).toStdString(), "");
      if (c.button == 0) {
        QTest::keyClick(&d, Qt::Key_Escape);
      } else {
        QTest::mouseClick(d.Button(c.button), Qt::LeftButton);
      }
    });
    Send(WMU_QUESTION, c.id, 0, c.payload);
    // The answer is read right after the message is sent, which also shows that a No to closing
    // the application isn't delayed.
    EXPECT_EQ(Posted(), (Posts{{WMU_QUESTION_ANSWER, c.id, c.answer}})) << c.caption;
  }

  // Yes to closing the application is answered after a pause.
  std::chrono::steady_clock::time_point clicked;
  auto yes = testing::OnNextModal<CConfirmationDlg>([&](CConfirmationDlg& d) {
    // Taken before the click, so the time measured later includes the whole pause.
    clicked = std::chrono::steady_clock::now();
    QTest::mouseClick(d.Button(kIdYesButton), Qt::LeftButton);
  });
  Send(WMU_QUESTION, QUESTION_CLOSEAPPLICATION, 0, std::string("Till Desk"));
  Posts got;
  // Gives the answer up to 6000 waits of 5 milliseconds, about 30 seconds, for a slow machine, and
  // stops at the first post. The posts are kept in a variable because reading them also clears
  // them.
  for (int i = 0; i < 6000 && got.empty(); ++i) {
    QTest::qWait(5);
    got = Posted();
  }
  // Only a lower limit is checked. An upper one would depend on how busy the machine is.
  EXPECT_GE(std::chrono::steady_clock::now() - clicked, std::chrono::milliseconds(30));
  EXPECT_EQ(got, (Posts{{WMU_QUESTION_ANSWER, QUESTION_CLOSEAPPLICATION, ANSWER_YES}}));

  Send(WMU_QUESTION, 9, 42);
  EXPECT_EQ(Posted(), (Posts{{WMU_QUESTION_ANSWER, 9, 42}})) << "unknown: no box, lParam back";

  auto warn = testing::OnNextModal<CWarningDlg>([](CWarningDlg& d) {
    EXPECT_EQ(d.windowTitle(), "Unable to register file");
    EXPECT_TRUE(d.ExplanationControl()->Text().startsWith("The file grid.ocx could not"));
    QTest::mouseClick(d.Button(kIdOkButton), Qt::LeftButton);
  });
  Send(WMU_REGISTER_WARNING, 0, 0, std::string("/opt/till/ocx/grid.ocx"));
  // The warning has only OK, so its answer carries no choice, just two zeros.
  EXPECT_EQ(Posted(), (Posts{{WMU_REGISTER_WARNING_ANSWER, 0, 0}}));
}

// The rollback starts from a running installation, as it does after an error.
TEST_F(SheetTest, RollbackLeavesOnlyItsPageAndEndsWithFinish) {
  Describe("");
  Open(TASK_INIT);
  Send(WMU_TASK_START, TASK_INSTALL);
  Send(WMU_TASK_START, TASK_ROLLBACK);
  // The other eight pages have left the stack, so no later message can bring their widgets back as
  // the active page.
  EXPECT_EQ(sheet_->PageCount(), 1);
  EXPECT_FALSE(sheet_->CancelButton()->isEnabled());
  CModeFullPropRollback* page = sheet_->RollbackPage();
  Send(WMU_FILE_PROGRESS, 70, 0, std::string("x"));
  // The page exists before its task starts, and its activation has set the 0% that file progress
  // must leave alone. Only the total moves it.
  EXPECT_EQ(page->TotalPercent()->Text(), "0%") << "file progress changes nothing here";
  Send(WMU_TOTAL_PROGRESS, 40);
  EXPECT_EQ(page->TotalPercent()->Text(), "40%");
  EXPECT_EQ(page->TotalBar()->value(), 40);
  EXPECT_EQ(page->TotalLine()->Text(), "Total progress:");
  Send(WMU_TASK_COMPLETE, TASK_ROLLBACK);
  ExpectPage(page, "rollback");
  // There is no separate finish page after a rollback: its own page offers Finish and posts the
  // same request.
  Click(sheet_->FinishButton());
  EXPECT_EQ(Posted(), (Posts{Action(THREAD_FINISH)}));
}

TEST_F(SheetTest, FileProgressFillsTheLineOfTheActivePage) {
  Describe("");
  Open(TASK_INIT);
  Send(WMU_TASK_START, TASK_DOWNLOAD);
  CModeFullPropDownload* page = sheet_->DownloadPage();
  // These are the values set when the download page became active. They show that the changes
  // below come from the progress messages.
  EXPECT_EQ(page->FilePercent()->Text(), "0%");
  EXPECT_EQ(page->FileLine()->Text(), "Connecting to server...");
  Send(WMU_FILE_PROGRESS, 100, 0, std::string("data.bin"));
  EXPECT_EQ(page->FilePercent()->Text(), "100%");
  EXPECT_EQ(page->FileBar()->value(), 100);
  EXPECT_EQ(page->FileBar()->maximum(), 100);
  EXPECT_EQ(page->FileLine()->Text(), "File progress: data.bin");
  Send(WMU_TOTAL_PROGRESS, 55);
  EXPECT_EQ(page->TotalPercent()->Text(), "55%");
  EXPECT_EQ(page->TotalLine()->Text(), "Total progress:");
  // The install page hasn't been active in this test, so it still shows its template's
  // placeholder. Progress sent to each page would have replaced it.
  EXPECT_EQ(sheet_->InstallPage()->FilePercent()->Text(), "[##%]") << "only the active page";
}

// The sheet opens no about box of its own. A click on the link only becomes a message to the
// process.
TEST_F(SheetTest, TheUpdaterLinkAsksTheProcessForTheAboutBox) {
  Describe("");
  Open(TASK_INIT);
  QTest::mouseClick(sheet_->UpdaterLink(), Qt::LeftButton);
  // The click goes to the label directly and not through the fixture's Click, so pending events
  // are handled here before the posts are read.
  Settle();
  EXPECT_EQ(Posted(), (Posts{{WMU_ABOUT, 0, 0}}));
  EXPECT_EQ(sheet_->UpdaterLink()->text(), "Updater");
}

}  // namespace
}  // namespace brelvo
