#include "updater/ui/mode_silent.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPushButton>
#include <QTimer>

#include "updater/core/thread_messages.h"
#include "updater/ui/dialog_test_env.h"
#include "updater/ui/message_dialogs.h"
#include "updater/ui/notify_dlg.h"
#include "updater/ui/qt_pump.h"
#include "updater/ui/tray_manual_clock.h"
#include "updater/ui/tray_pictures.h"
#include "updater/ui/ui_test_support.h"
#include "updater/update/update_info.h"

namespace brelvo {
namespace {

// The update process's side: records what the interface posts to it.
class FakeProcess : public MessageThread {
 public:
  std::vector<ThreadMessage> got;
  // The posts of one message number, as (wParam, lParam).
  std::vector<std::pair<std::int64_t, std::int64_t>> Of(std::uint32_t message) const {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const ThreadMessage& m : got) {
      if (m.message == message) out.emplace_back(m.wparam, m.lparam);
    }
    return out;
  }

 protected:
  void OnMessage(const ThreadMessage& m) override { got.push_back(m); }
};

// The (wParam, lParam) pairs of one message number's posts.
using Params = std::vector<std::pair<std::int64_t, std::int64_t>>;

class SilentMode : public testing::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    testing::QuietOffscreenWarnings();
    ASSERT_TRUE(PumpOnQtEventLoop(process_, [] {}));
  }
  void TearDown() override {
    window_.reset();
    process_.PostQuit();
    Settle();
    CUpdateInfo::GetInstance().Reset();
    DialogTest::TearDown();
  }
  // Settings, description and the window of `mode`, opened.
  void Start(const std::string& mode, const std::string& settings,
             const std::string& general = "<VERSION>2.0</VERSION>", const std::string& popup = "") {
    UseSettings("[APPLICATION]\nNAME=Till\n" + settings);
    const std::string description = (dir_ / "update.xml").string();
    std::ofstream(description) << "<?xml version=\"1.0\"?><UPDATEINFO><GENERAL>" + general +
                                      "</GENERAL>" + popup + "</UPDATEINFO>";
    ASSERT_TRUE(CUpdateInfo::GetInstance().ParseUpdateFile(description));
    window_ =
        std::make_unique<CModeSilent>(RunModeContext{process_.ThreadId(), TASK_INIT, mode},
                                      SilentEnvironment{&clock_, false, QRect(0, 0, 1920, 1040)});
    ASSERT_TRUE(window_->Open());
    Settle();
  }
  void Settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }
  void Send(std::uint32_t message, std::int64_t w = 0, std::int64_t l = 0, std::any data = {}) {
    PostWindowMessage(window_->WindowId(), message, w, l, std::move(data));
    Settle();
  }
  void Advance(std::int64_t ms) {
    clock_.Advance(ms);
    Settle();
  }
  // Clicks `button` of the confirmation box that the next message opens, once it is open.
  void AnswerBox(int button) {
    auto* poll = new QTimer();
    QObject::connect(poll, &QTimer::timeout, [poll, button] {
      auto* box = dynamic_cast<CConfirmationDlg*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      poll->stop();
      poll->deleteLater();
      ++boxes_;
      explanations_ << box->ExplanationControl()->Text();
      mixed_ << testing::TextsWithMixedSeparators(*box);
      box->Button(button)->click();
    });
    poll->start(5);
  }
  const TrayState& Tray() const { return window_->Tray(); }

  FakeProcess process_;
  testing::ManualClock clock_;
  std::unique_ptr<CModeSilent> window_;
  static inline int boxes_ = 0;
  static inline QStringList explanations_;  // of the boxes answered, in order
  static inline QStringList mixed_;         // their texts that mix path separators
};

TEST_F(SilentMode, ProgressBarsByTens) {
  struct Case {
    int percent;
    std::string want;
  } cases[] = {{47, "[||||||||" + std::string(12, ' ') + "]"},
               {0, "[" + std::string(20, ' ') + "]"},
               {100, "[" + std::string(20, '|') + "]"},
               {-5, "[" + std::string(20, ' ') + "]"},
               {130, "[" + std::string(26, '|') + "]"}};
  for (const Case& c : cases) EXPECT_EQ(CModeSilent::ProgressBar(c.percent), c.want) << c.percent;
}

TEST_F(SilentMode, ARunMovesTheTrayThroughItsStatesAndWaitsForExitWithPopupItems) {
  Start("silent", "", "<VERSION>2.0</VERSION>",
        "<POPUPMENU><ITEM><TEXT>Open till</TEXT><LOCATION>/bin/true</LOCATION>"
        "<BITMAP>http://127.0.0.1/open.bmp</BITMAP></ITEM>"
        "<ITEM><TEXT>Release notes</TEXT><LOCATION>/nonexistent/notes.txt</LOCATION></ITEM>"
        "</POPUPMENU>");
  EXPECT_TRUE(Tray().visible);
  EXPECT_EQ(Tray().tooltip, "Welcome to Updater!");

  Send(WMU_TASK_START, TASK_CHECKVERSION);
  EXPECT_TRUE(Tray().animating);
  EXPECT_EQ(Tray().frames, (std::vector<int>{112, 113, 114, 115, 116}));
  Advance(CModeSilent::kAnimationFrame.count());
  EXPECT_EQ(Tray().icon, 113);
  ASSERT_EQ(Tray().balloons.size(), 1u);
  EXPECT_EQ(Tray().balloons[0].text, "Checking for new version...");
  EXPECT_EQ(Tray().balloons[0].title, "Updater notification");
  EXPECT_EQ(Tray().balloons[0].timeout_seconds, 10);

  // The next task is asked for after the short pause; meanwhile messages wait.
  Send(WMU_TASK_COMPLETE, TASK_CHECKVERSION);
  Send(WMU_TASK_START, TASK_HTMLMESSAGE);
  EXPECT_TRUE(process_.Of(WMU_THREAD_ACTION).empty());
  EXPECT_TRUE(process_.Of(WMU_TASK_COMPLETE).empty());
  Advance(CModeSilent::kNextTaskPause.count());
  EXPECT_EQ(process_.Of(WMU_THREAD_ACTION), (Params{{THREAD_STARTTASK, TASK_HTMLMESSAGE}}));
  // A page step completes at once.
  EXPECT_EQ(process_.Of(WMU_TASK_COMPLETE), (Params{{TASK_HTMLMESSAGE, 0}}));

  Send(WMU_TASK_START, TASK_DOWNLOAD);
  EXPECT_EQ(Tray().frames.front(), 117);
  Send(WMU_FILE_PROGRESS, 47, 0, std::string("till.exe"));
  Send(WMU_TOTAL_PROGRESS, 20);
  EXPECT_EQ(Tray().tooltip, "Downloading files...\n 47%\n[||||||||" + std::string(12, ' ') +
                                "]\nTotal progress: 20%\n[||||" + std::string(16, ' ') + "]");
  Send(WMU_TASK_START, TASK_INSTALL);
  EXPECT_EQ(Tray().frames, (std::vector<int>{121, 122, 123, 124, 125, 126, 127, 128}));
  // Before the end the menu holds About and Exit only.
  Send(WMU_TRAY_NOTIFY, kTrayIconId, WM_RBUTTONUP);
  ASSERT_EQ(Tray().menu.size(), 3u);
  EXPECT_EQ(Tray().menu[0].command, kCommandAbout);
  EXPECT_TRUE(Tray().menu[1].IsSeparator());
  EXPECT_EQ(Tray().menu[2].command, kCommandExit);

  Send(WMU_TASK_COMPLETE, TASK_INSTALL);
  EXPECT_FALSE(Tray().animating);
  EXPECT_EQ(Tray().icon, kIconDone);
  EXPECT_EQ(Tray().tooltip, "You are ready!\nNew version: 2.0");
  EXPECT_EQ(Tray().balloons.back().text, "You are ready!\nNew version: 2.0");
  EXPECT_TRUE(window_->IsFinished());
  // With POPUPMENU items the run waits for Exit.
  Advance(10'000);
  EXPECT_TRUE(process_.Of(WMU_THREAD_ACTION).size() == 1u);
  // Progress no longer changes the finished tooltip.
  Send(WMU_TOTAL_PROGRESS, 100);
  EXPECT_EQ(Tray().tooltip, "You are ready!\nNew version: 2.0");

  Send(WMU_TRAY_NOTIFY, kTrayIconId, WM_RBUTTONUP);
  std::vector<std::string> texts;
  for (const TrayMenuItem& item : Tray().menu)
    texts.push_back(item.IsSeparator() ? "-" : item.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"About Updater...", "-", "Open till", "Release notes",
                                             "Exit"}));
  EXPECT_EQ(Tray().menu[2].command, kCommandPopupFirst);
  EXPECT_EQ(Tray().menu[2].bitmap, CPaths::GetInstance().GetUpdaterTempRoot() + "open.bmp");
  EXPECT_TRUE(Tray().menu[0].about_bitmaps);

  // A missing file does nothing; About and a double click ask the process for the about box.
  Send(WM_COMMAND, kCommandPopupFirst + 1);
  Send(WM_COMMAND, kCommandAbout);
  Send(WMU_TRAY_NOTIFY, kTrayIconId, WM_LBUTTONDBLCLK);
  EXPECT_EQ(process_.Of(WMU_ABOUT).size(), 2u);
  Send(WM_COMMAND, kCommandExit);
  EXPECT_EQ(process_.Of(WMU_THREAD_ACTION).back(),
            (std::pair<std::int64_t, std::int64_t>{THREAD_FINISH, 0}));
}

// The delete question names the file in the platform's form, also where the description wrote
// the part after the application's folder with "\".
TEST_F(SilentMode, QuestionsAskInSilentAndAreAnsweredYesInVerySilent) {
  Start("silent", "");
  boxes_ = 0;
  explanations_.clear();
  mixed_.clear();
  AnswerBox(kIdNoButton);
  Send(WMU_QUESTION, QUESTION_DELETEFILE, 0, std::string("/opt/till/app\\data\\prices.db"));
  AnswerBox(kIdYesButton);
  Send(WMU_QUESTION, QUESTION_CLOSEAPPLICATION, 0, std::string("Till"));
  EXPECT_EQ(boxes_, 2);
  ASSERT_EQ(explanations_.size(), 2);
  EXPECT_TRUE(explanations_[0].contains("/opt/till/app/data/prices.db"))
      << explanations_[0].toStdString();
  EXPECT_EQ(mixed_.join(QStringLiteral("\n")).toStdString(), "");
  // An unknown question gets its parameter back, without a box.
  Send(WMU_QUESTION, 42, 7);
  EXPECT_EQ(
      process_.Of(WMU_QUESTION_ANSWER),
      (Params{{QUESTION_DELETEFILE, ANSWER_NO}, {QUESTION_CLOSEAPPLICATION, ANSWER_YES}, {42, 7}}));
  EXPECT_EQ(boxes_, 2);

  // Exit before the end asks; No goes on, Yes cancels.
  AnswerBox(kIdNoButton);
  Send(WM_COMMAND, kCommandExit);
  EXPECT_TRUE(process_.Of(WMU_THREAD_ACTION).empty());
  AnswerBox(kIdYesButton);
  Send(WM_COMMAND, kCommandExit);
  EXPECT_EQ(process_.Of(WMU_THREAD_ACTION), (Params{{THREAD_CANCEL, 0}}));
}

// Exit confirmed while the installation completes finishes the update instead of cancelling it:
// here the completion arrives behind the Exit, during the pause after the download.
TEST_F(SilentMode, ExitConfirmedWhileTheInstallationCompletesFinishes) {
  Start("silent", "");
  Send(WMU_TASK_START, TASK_DOWNLOAD);
  Send(WMU_TASK_COMPLETE, TASK_DOWNLOAD);  // a pause begins
  Send(WM_COMMAND, kCommandExit);
  Send(WMU_TASK_COMPLETE, TASK_INSTALL);
  AnswerBox(kIdYesButton);
  Advance(CModeSilent::kNextTaskPause.count());
  EXPECT_EQ(process_.Of(WMU_THREAD_ACTION),
            (Params{{THREAD_STARTTASK, TASK_INSTALL}, {THREAD_FINISH, 0}}))
      << "asked to finish once";
}

// The run's last note (the finish note, and the note that no new version exists) stays on
// screen for its time, or until it is clicked, before the interface asks the process to finish
// (which ends the run and takes the icon away); a mouse resting on it holds the run no longer
// than the limit, and Exit ends the run at once.
TEST_F(SilentMode, TheLastNoteIsSeenBeforeTheRunEnds) {
  QImage skin(300, 100, QImage::Format_RGB32);
  skin.fill(QColor(40, 90, 160));
  ASSERT_TRUE(skin.save(QString::fromStdString((dir_ / "skin.bmp").string())));
  enum class End { kTime, kClick, kRest, kExit };
  struct Case {
    bool custom_notify;
    bool no_new_version;
    End end;               // after 1 s but for kTime: a click, the mouse resting on it, Exit
    std::int64_t left_ms;  // how long the run goes on after that
  };
  // The default notifier (alpha 200, steps of 10): 21 fade steps of 10 ms in, 31 ticks of 100 ms
  // shown, 21 steps out.
  const std::int64_t kFades = 210 + 3100 + 210;
  const Case cases[] = {
      {false, false, End::kTime, kFades},
      {true, false, End::kTime, kFades},
      {false, true, End::kTime, kFades - CModeSilent::kShortPause.count()},
      {true, false, End::kClick, 210},
      {false, false, End::kRest, CModeSilent::kLastNoteLimit.count() - 1000},
      {false, false, End::kExit, 0},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.custom_notify ? "notifier" : "balloon") +
                             (c.no_new_version ? ", no new version" : ", installed") + ", end " +
                             std::to_string(static_cast<int>(c.end));
    Start("silent", std::string("[UPDATER]\nCUSTOMNOTIFY=") + (c.custom_notify ? "true" : "false") +
                        "\n[NOTIFY]\nSKIN=" + (dir_ / "skin.bmp").string() +
                        "\nCLOSERECT=270,6,294,24\n");
    process_.got.clear();
    if (c.no_new_version) {
      Send(WMU_ERROR, ERROR_NONEWVERSION);
      Advance(CModeSilent::kShortPause.count());
    } else {
      Send(WMU_TASK_START, TASK_INSTALL);
      Send(WMU_TASK_COMPLETE, TASK_INSTALL);
    }
    CNotifyDlg& note = window_->Notifier();
    EXPECT_TRUE(window_->IsNoteOnScreen()) << name;
    EXPECT_TRUE(Tray().visible) << name;
    if (c.end != End::kTime) {
      Advance(1000);
      EXPECT_TRUE(note.isVisible()) << name;
    }
    if (c.end == End::kClick) QTest::mouseClick(&note, Qt::LeftButton, {}, QPoint(280, 12));
    if (c.end == End::kRest) {
      QEnterEvent enter(QPointF(100, 50), QPointF(100, 50), QPointF(1710, 980));
      QApplication::sendEvent(&note, &enter);
    }
    if (c.end == End::kExit) Send(WM_COMMAND, kCommandExit);
    if (c.left_ms > 0) {
      EXPECT_TRUE(process_.Of(WMU_THREAD_ACTION).empty()) << name;
      Advance(c.left_ms - 1);
      EXPECT_TRUE(process_.Of(WMU_THREAD_ACTION).empty()) << name << ": the note on screen";
      EXPECT_TRUE(window_->IsNoteOnScreen()) << name;
      Advance(1);
    }
    EXPECT_EQ(process_.Of(WMU_THREAD_ACTION), (Params{{THREAD_FINISH, 0}})) << name;
    if (c.end == End::kTime || c.end == End::kClick) {
      EXPECT_FALSE(window_->IsNoteOnScreen()) << name;
    }
    Advance(CModeSilent::kLastNoteLimit.count());
    EXPECT_EQ(process_.Of(WMU_THREAD_ACTION).size(), 1u) << name << ": asked once";
    window_.reset();
  }
}

TEST_F(SilentMode, VerySilentShowsNothingAndAnswersYes) {
  Start("verysilent", "");
  const int before = boxes_;
  for (int id : {QUESTION_DELETEFILE, QUESTION_CLOSEAPPLICATION, QUESTION_REGISTERFILE}) {
    Send(WMU_QUESTION, id, 0, std::string("Till"));
  }
  EXPECT_EQ(process_.Of(WMU_QUESTION_ANSWER), (Params{{1, 0}, {2, 0}, {3, 0}}));
  for (int task : {TASK_CHECKVERSION, TASK_DOWNLOAD, TASK_INSTALL}) Send(WMU_TASK_START, task);
  Send(WMU_REGISTER_WARNING, 0, 0, std::string("x.dll"));
  Advance(CModeSilent::kShortPause.count());
  EXPECT_EQ(process_.Of(WMU_REGISTER_WARNING_ANSWER), (Params{{0, 0}}));
  Send(WMU_TASK_COMPLETE, TASK_INSTALL);
  EXPECT_TRUE(Tray().balloons.empty());
  EXPECT_EQ(boxes_, before);
  EXPECT_EQ(Tray().icon, kIconDone);
  // Without POPUPMENU items the install's end finishes the run.
  EXPECT_EQ(process_.Of(WMU_THREAD_ACTION), (Params{{THREAD_FINISH, 0}}));
}

// The close-application question that comes again while the application runs (CLOSEAPPLICATION
// "user") is answered at most once a second, and No once it has come for the limit.
TEST_F(SilentMode, VerySilentPacesAndBoundsTheRepeatedCloseQuestion) {
  Start("verysilent", "");
  Send(WMU_QUESTION, QUESTION_CLOSEAPPLICATION, 0, std::string("Till"));
  Send(WMU_QUESTION, QUESTION_CLOSEAPPLICATION, 0, std::string("Till"));
  EXPECT_EQ(process_.Of(WMU_QUESTION_ANSWER), (Params{{QUESTION_CLOSEAPPLICATION, ANSWER_YES}}));
  Advance(CloseQuestionPacer::kInterval.count());
  EXPECT_EQ(process_.Of(WMU_QUESTION_ANSWER), (Params{{QUESTION_CLOSEAPPLICATION, ANSWER_YES},
                                                      {QUESTION_CLOSEAPPLICATION, ANSWER_YES}}));

  ::setenv("BRELVO_CLOSE_APPLICATION_LIMIT_MS", "1", 1);
  Start("verysilent", "");
  ::unsetenv("BRELVO_CLOSE_APPLICATION_LIMIT_MS");
  process_.got.clear();
  Send(WMU_QUESTION, QUESTION_CLOSEAPPLICATION, 0, std::string("Till"));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Send(WMU_QUESTION, QUESTION_CLOSEAPPLICATION, 0, std::string("Till"));
  EXPECT_EQ(process_.Of(WMU_QUESTION_ANSWER), (Params{{QUESTION_CLOSEAPPLICATION, ANSWER_YES},
                                                      {QUESTION_CLOSEAPPLICATION, ANSWER_NO}}));
}

TEST_F(SilentMode, ErrorsRollBackOrFinish) {
  // No new version: the run ends after the short pause, without a rollback.
  Start("silent", "");
  Send(WMU_ERROR, ERROR_NONEWVERSION);
  EXPECT_EQ(Tray().tooltip, "No new version available...");
  Advance(CModeSilent::kShortPause.count());
  EXPECT_EQ(process_.Of(WMU_THREAD_ACTION), (Params{{THREAD_FINISH, 0}}));
  window_.reset();
  process_.got.clear();

  // SHOWERRORS on: the error icon and balloon with the file's name, the rollback after 3 s.
  Start("silent", "");
  Send(WMU_TASK_START, TASK_DOWNLOAD);
  Send(WMU_ERROR, ERROR_FILENOTFOUND, 0, std::string("C:\\Till\\data\\prices.db (copy)"));
  EXPECT_EQ(Tray().icon, kIconError);
  EXPECT_EQ(Tray().balloons.back().title, "Error");
  EXPECT_EQ(Tray().balloons.back().icon_kind, kBalloonError);
  EXPECT_EQ(Tray().balloons.back().text, "File prices.db not found");
  Send(WMU_TASK_START, TASK_ROLLBACK);  // waits for the pause
  Advance(CModeSilent::kErrorPause.count() - 1);
  EXPECT_TRUE(process_.Of(WMU_THREAD_ACTION).empty());
  Advance(1);
  EXPECT_EQ(process_.Of(WMU_THREAD_ACTION), (Params{{THREAD_STARTTASK, TASK_ROLLBACK}}));
  Advance(CModeSilent::kShortPause.count());
  EXPECT_EQ(Tray().balloons.back().text, "Rolling back changes...");
  // No menu while the rollback runs; its end finishes after the pause.
  const int menus = Tray().menus_shown;
  Send(WMU_TRAY_NOTIFY, kTrayIconId, WM_RBUTTONUP);
  EXPECT_EQ(Tray().menus_shown, menus);
  Send(WMU_TASK_COMPLETE, TASK_ROLLBACK);
  Advance(CModeSilent::kErrorPause.count());
  EXPECT_EQ(process_.Of(WMU_THREAD_ACTION).back(),
            (std::pair<std::int64_t, std::int64_t>{THREAD_FINISH, 0}));
  window_.reset();
  process_.got.clear();

  // SHOWERRORS off: the icon goes, nothing is shown, the rollback is asked for at once.
  Start("silent", "", "<VERSION>2.0</VERSION><SHOWERRORS>false</SHOWERRORS>");
  Send(WMU_ERROR, ERROR_NODISKSPACE, 5 * 1048576 + 1);
  EXPECT_FALSE(Tray().visible);
  EXPECT_TRUE(Tray().balloons.empty());
  EXPECT_EQ(Tray().tooltip, "Insufficient diskspace! 5 mb needed");
  EXPECT_EQ(process_.Of(WMU_THREAD_ACTION), (Params{{THREAD_STARTTASK, TASK_ROLLBACK}}));
}

TEST_F(SilentMode, AnEventsNoteTakesThePlaceOfTheNextAndExitIsGreyedUnderForceUpdate) {
  Start("silent",
        "[UPDATER]\nCUSTOMNOTIFY=true\n[NOTIFY]\nSKIN=" + (dir_ / "skin.bmp").string() + "\n",
        "<VERSION>2.0</VERSION><FORCEUPDATE>true</FORCEUPDATE>");
  Send(WMU_SHOW_NOTIFIER, 0, 0,
       std::make_shared<const NotifierText>(NotifierText{"Till", "Prices change tonight"}));
  Send(WMU_TASK_START, TASK_DOWNLOAD);
  EXPECT_EQ(window_->Notifier().GetTitle(), "Till");
  EXPECT_EQ(window_->Notifier().GetDescription(), "Prices change tonight");
  EXPECT_TRUE(window_->Notifier().IsTimerRunning(CNotifyDlg::kFadeTimer));
  Send(WMU_TASK_START, TASK_INSTALL);
  EXPECT_EQ(window_->Notifier().GetTitle(), "Updater notification");
  EXPECT_EQ(window_->Notifier().GetDescription(), "Installing...");
  EXPECT_TRUE(Tray().balloons.empty());

  Send(WMU_TRAY_NOTIFY, kTrayIconId, WM_RBUTTONUP);
  EXPECT_FALSE(Tray().menu.back().enabled);
  Send(WMU_TASK_COMPLETE, TASK_INSTALL);
  Send(WMU_TRAY_NOTIFY, kTrayIconId, WM_RBUTTONUP);
  EXPECT_TRUE(Tray().menu.back().enabled);
}

}  // namespace
}  // namespace brelvo
