/*
 * Turns messages from the update process into wizard pages, button states and modal dialogs, and
 * turns the user's presses into messages back to it. OnWindowMessage is the way in: a task start
 * picks the page and locks Next, a task completion unlocks it, and errors, questions and warnings
 * run a dialog before the reply is posted. Presses on Next and Finish go through the active page,
 * which comes back through OnWizardButton. What Next, Cancel and the close box do depends on
 * current_task_, install_done_ and finished_, so these must be up to date before a page or button
 * acts. Start and completion handling both end with LockForcedUpdate, so a forced update keeps
 * Cancel disabled.
 */
#include "updater/ui/mode_full_sheet.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QTimer>
#include <algorithm>

#include "updater/core/language_ids.h"
#include "updater/core/log.h"
#include "updater/core/message_thread.h"
#include "updater/core/paths.h"
#include "updater/core/settings.h"
#include "updater/core/thread_messages.h"
#include "updater/ui/button_row.h"
#include "updater/ui/dialog_results.h"
#include "updater/ui/dialog_units.h"
#include "updater/ui/message_dialogs.h"
#include "updater/ui/pictures.h"
#include "updater/ui/prompt_dialogs.h"
#include "updater/ui/question_payload.h"
#include "updater/ui/ui_text.h"
#include "updater/ui/wizard_page_check.h"
#include "updater/ui/wizard_page_finish.h"
#include "updater/ui/wizard_page_html_message.h"
#include "updater/ui/wizard_page_license.h"
#include "updater/ui/wizard_page_progress.h"
#include "updater/ui/wizard_page_select_update.h"
#include "updater/ui/wizard_page_welcome.h"
#include "updater/update/update_info.h"

namespace brelvo {

namespace {

constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kMargin = 11;
// Page area, a one pixel line, then the button row with a margin above and below: kPageAreaHeight
// + 1 + 11 + 23 + 11, which is kPageAreaHeight + 46.
constexpr int kClientHeight = kPageAreaHeight + 1 + kMargin + kButtonHeight + kMargin;

std::string Str(int id) { return Text(id).toStdString(); }

// The arguments are views, so the strings behind them must live until the call returns. They fill
// the placeholders in the order given, which is why some callers pass the same string twice or
// three times.
std::string Fmt(int id, std::initializer_list<std::string_view> args) {
  return FormatId(id, args).toStdString();
}

}  // namespace

CModeFullSheet::CModeFullSheet(TargetId process, int task)
    : QDialog(nullptr), process_(process), task_at_creation_(task), current_task_(task) {
  InitWizardResources();
  setFont(DialogFont());
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  // The size is fixed because everything below is placed by absolute coordinates. Only the button
  // row is laid out again later, by PlaceButtons.
  setFixedSize(kSheetWidth, kClientHeight);
  header_ = LoadPicture(CSettings::GetInstance().GetLogoSmall(), kHeaderSize, kHeaderPicture);

  stack_ = new QStackedWidget(this);
  stack_->setGeometry(0, 0, kSheetWidth, kPageAreaHeight);
  welcome_ = new CModeFullPropWelcome(*this);
  check_ = new CModeFullPropCheck(*this);
  html_ = new CModeFullPropHtmlMessage(*this);
  license_ = new CModeFullPropLicense(*this);
  select_ = new CModeFullPropSelectUpdate(*this);
  download_ = new CModeFullPropDownload(*this);
  install_ = new CModeFullPropInstall(*this);
  finish_page_ = new CModeFullPropFinish(*this);
  rollback_ = new CModeFullPropRollback(*this);
  // The stack becomes the parent of each page and deletes it with the sheet, so the page members
  // are plain pointers. The first page added is also the stack's current one, so ActivePage
  // returns welcome_ even before a task has started.
  for (CModeFullPage* page :
       std::initializer_list<CModeFullPage*>{welcome_, check_, html_, license_, select_, download_,
                                             install_, finish_page_, rollback_}) {
    stack_->addWidget(page);
  }

  header_divider_ = new QFrame(this);
  header_divider_->setGeometry(0, kHeaderHeight, kSheetWidth, 2);
  header_divider_->setFrameShape(QFrame::HLine);
  header_divider_->setFrameShadow(QFrame::Sunken);
  bottom_divider_ = new QFrame(this);
  bottom_divider_->setGeometry(0, kPageAreaHeight, kSheetWidth, 2);
  bottom_divider_->setFrameShape(QFrame::HLine);
  bottom_divider_->setFrameShadow(QFrame::Sunken);

  // These are starting places at standard width: Cancel begins 86 pixels from the right edge, Next
  // and Finish 172 and Back 247. The y set here is final, since PlaceButtons only changes x and
  // width.
  const int buttons_y = kPageAreaHeight + 1 + kMargin;
  const int cancel_x = kSheetWidth - kMargin - kButtonWidth;
  const int next_x = cancel_x - kMargin - kButtonWidth;
  auto make = [&](const QString& text, int x) {
    auto* b = new QPushButton(text, this);
    b->setGeometry(x, buttons_y, kButtonWidth, kButtonHeight);
    // Push buttons in a QDialog are auto-default, so the one with the focus would take Enter.
    // Switching that off leaves Enter to the button that SetWizardButtons makes the default.
    b->setAutoDefault(false);
    return b;
  };
  // Where the buttons stand once their texts are known: PlaceButtons.
  back_ = make(QStringLiteral("< Back"), next_x - kButtonWidth);
  next_ = make(QStringLiteral("Next >"), next_x);
  finish_ = make(QStringLiteral("Finish"), next_x);
  cancel_ = make(QStringLiteral("Cancel"), cancel_x);
  next_->setDefault(true);
  finish_->hide();
  // Next and Finish ask the page first, so that it can act on the press before it calls
  // OnWizardButton. Cancel means the same on each page and goes straight to ConfirmCancel.
  connect(next_, &QPushButton::clicked, this, [this] {
    if (ActivePage() != nullptr) ActivePage()->OnWizardNext();
  });
  connect(finish_, &QPushButton::clicked, this, [this] {
    if (ActivePage() != nullptr) ActivePage()->OnWizardFinish();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] { ConfirmCancel(); });

  link_ = new CHyperlinkLabel("", false, this);
  link_->SetControlId(1019);
  connect(link_, &CHyperlinkLabel::HyperlinkClicked, this,
          [this](int) { PostToProcess(WMU_ABOUT, 0, 0); });
}

CModeFullSheet::~CModeFullSheet() = default;

// Resets the run's flags, loads the texts and shows the window without blocking. The page hooks
// run last, on a window that is already visible.
bool CModeFullSheet::Open() {
  setWindowIcon(LoadWindowIcon());
  finished_ = false;
  install_done_ = false;
  setWindowTitle(FormatId(IDS_GENERAL_TITLE, {CSettings::GetInstance().GetAppName()}));
  back_->hide();
  back_->setEnabled(false);
  next_->setText(Text(IDS_GENERAL_NEXT));
  finish_->setText(Text(IDS_GENERAL_FINISH));
  cancel_->setText(Text(IDS_GENERAL_CANCEL));
  // Has to follow the texts above, because the widths are measured from them.
  PlaceButtons();

  const CSettings& settings = CSettings::GetInstance();
  link_->setGeometry(10, kClientHeight - 30, 50, 15);
  link_->SetUrl("-");
  link_->SetOpenUrl(false);
  link_->SetAutoSize(true);
  link_->SetLinkColor(settings.GetLinkColorLink());
  link_->SetHoverColor(settings.GetLinkColorHover());
  link_->SetText(QStringLiteral("Updater"));
  QFont verdana(QStringLiteral("Verdana"));
  verdana.setPixelSize(13);
  link_->setFont(verdana);

  show();
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) raise();
  // The task the sheet was made for is handled as if its start message had just come in, so the
  // first page needs no message of its own.
  OnTaskStart(task_at_creation_);
  return true;
}

void CModeFullSheet::PlaceButtons() {
  // Each button at least as wide as the wizard's standard button; Cancel against the right
  // margin, Next and Finish (which share their place) before it, Back before Next.
  for (QPushButton* b : {back_, next_, finish_, cancel_}) {
    // All widths are settled before anything moves, since each position below depends on the width
    // of the button to its right. If Cancel grows to 90, it starts 101 pixels from the right edge,
    // and a Next of 75 starts at 187.
    b->resize(std::max(kButtonWidth, ButtonWidthFor(*b)), kButtonHeight);
  }
  cancel_->move(kSheetWidth - kMargin - cancel_->width(), cancel_->y());
  // Next and Finish may differ in width, so their right edges line up and not their left ones.
  // Back follows Next only.
  for (QPushButton* b : {next_, finish_}) b->move(cancel_->x() - kMargin - b->width(), b->y());
  back_->move(next_->x() - back_->width(), back_->y());
}

bool CModeFullSheet::event(QEvent* event) {
  // A button whose text changed (the message page's countdown) asks for room.
  if (event->type() == QEvent::LayoutRequest) PlaceButtons();
  return QDialog::event(event);
}

// Null when the stack has no current page, which is why callers test the result before they use
// it.
CModeFullPage* CModeFullSheet::ActivePage() const {
  return dynamic_cast<CModeFullPage*>(stack_->currentWidget());
}

int CModeFullSheet::PageCount() const { return stack_->count(); }

void CModeFullSheet::PostToProcess(std::uint32_t message, std::int64_t wparam,
                                   std::int64_t lparam) const {
  PostThreadMessage(process_, message, wparam, lparam);
}

// The action travels in wparam and its argument in lparam: THREAD_STARTTASK carries the task to
// start, while the other actions used here leave it 0.
void CModeFullSheet::PostThreadAction(int action, std::int64_t lparam) const {
  PostToProcess(WMU_THREAD_ACTION, action, lparam);
}

void CModeFullSheet::OnWindowMessage(const ThreadMessage& m) {
  // Depending on the message this is a task, an error code, a question id, a warning kind or a
  // percentage.
  const int w = static_cast<int>(m.wparam);
  switch (m.message) {
    case WMU_TASK_START:
      OnTaskStart(w);
      break;
    case WMU_TASK_COMPLETE:
      OnTaskComplete(w);
      break;
    case WMU_ERROR:
      OnError(w, m);
      break;
    case WMU_REGISTER_WARNING:
      OnRegisterWarning(w, m);
      break;
    case WMU_QUESTION:
      OnQuestion(w, m);
      break;
    // AnswerPrompt gets the whole message and the sheet posts nothing itself for these two.
    case WMU_PROXY_AUTHENTICATION:
    case WMU_CLOSE_APPLICATION:
      AnswerPrompt(m);
      break;
    case WMU_FILE_PROGRESS:
      // Progress reaches the active page only. The other pages keep the texts they had.
      if (ActivePage() != nullptr) ActivePage()->OnFileProgress(w, m.Text());
      break;
    case WMU_TOTAL_PROGRESS:
      if (ActivePage() != nullptr) ActivePage()->OnTotalProgress(w);
      break;
    default:  // WMU_STATUS and the rest: nothing to show here
      break;
  }
}

// Makes a page current and runs its hooks: OnInitDialog once, on the first activation, and
// OnSetActive on each one. The page is made current first, so ActivePage already returns it while
// the hooks run.
void CModeFullSheet::SetActivePage(CModeFullPage* page) {
  static const char* kInitialised = "brelvoInitialised";
  stack_->setCurrentWidget(page);
  // The mark is a dynamic property on the page itself, so it lives exactly as long as the page. It
  // is set before OnInitDialog, so an activation from inside that hook would not initialise the
  // page twice.
  if (!page->property(kInitialised).toBool()) {
    page->setProperty(kInitialised, true);
    page->OnInitDialog();
  }
  page->OnSetActive();
  // Exterior pages have neither the divider nor the header picture. The sheet paints that picture
  // itself, hence the repaint that follows.
  header_divider_->setVisible(!page->IsExterior());
  update();
}

// Next and Finish share one place, so exactly one of them is shown, and that one becomes the
// default for Enter. PSWIZB_FINISH wins over PSWIZB_NEXT: 4 and 6 both show Finish, 2 shows Next
// enabled and 0 shows Next disabled. Cancel is not touched.
void CModeFullSheet::SetWizardButtons(int flags) {
  if (flags & PSWIZB_FINISH) {
    next_->hide();
    finish_->show();
    finish_->setEnabled(true);
    finish_->setDefault(true);
  } else {
    finish_->hide();
    next_->show();
    next_->setEnabled((flags & PSWIZB_NEXT) != 0);
    next_->setDefault(true);
  }
}

void CModeFullSheet::PostWizardButtons(int flags) {
  // The call waits in the event queue until control is back in the event loop. Flags posted by a
  // page from its hooks therefore survive the SetWizardButtons that OnTaskStart makes right after
  // SetActivePage. With the sheet as context, the call is dropped if the sheet is destroyed first.
  QMetaObject::invokeMethod(
      this, [this, flags] { SetWizardButtons(flags); }, Qt::QueuedConnection);
}

void CModeFullSheet::OnTaskStart(int task) {
  // Set before the page hooks run, because OnWizardButton reads it to choose between a completion
  // and a request for the next task.
  current_task_ = task;
  switch (task) {
    case TASK_INIT:
      SetActivePage(welcome_);
      break;
    case TASK_CHECKVERSION:
      SetActivePage(check_);
      SetWizardButtons(0);
      break;
    case TASK_HTMLMESSAGE:
      SetActivePage(html_);
      SetWizardButtons(0);
      break;
    case TASK_LICENSE:
      SetActivePage(license_);
      SetWizardButtons(0);
      break;
    case TASK_SELECTUPDATE:
      SetActivePage(select_);
      // Next is enabled at once, unlike for the other tasks here: the press itself completes the
      // selection, so no completion message comes to unlock it.
      SetWizardButtons(PSWIZB_NEXT);
      break;
    case TASK_DOWNLOAD:
      SetActivePage(download_);
      SetWizardButtons(0);
      break;
    case TASK_INSTALL:
      SetActivePage(install_);
      SetWizardButtons(0);
      break;
    case TASK_ROLLBACK:
      // Counts down because removeWidget shifts the later pages one place forward. Counting up,
      // the removal of page 0 would make page 1 the new page 0 and the loop would skip it.
      for (int i = stack_->count() - 1; i >= 0; --i) {
        QWidget* page = stack_->widget(i);
        if (page != rollback_) {
          // Removing a page doesn't delete it: the stack stays its parent, so the page members
          // remain valid. Only PageCount drops, to 1.
          stack_->removeWidget(page);
          page->hide();
        }
      }
      SetActivePage(rollback_);
      SetWizardButtons(0);
      // A rollback can't be cancelled, and nothing in this file enables the button again.
      cancel_->setEnabled(false);
      break;
    default:  // TASK_FINISH and others: no page of their own
      break;
  }
  LockForcedUpdate();
}

// Only changes the buttons and flags. The page stays until the next start message, or until Next
// is pressed after an installation.
void CModeFullSheet::OnTaskComplete(int task) {
  switch (task) {
    case TASK_CHECKVERSION:
      check_->ShowVersionResult(true);
      SetWizardButtons(PSWIZB_NEXT);
      break;
    case TASK_INIT:
    case TASK_DOWNLOAD:
      SetWizardButtons(PSWIZB_NEXT);
      break;
    case TASK_INSTALL:
      SetWizardButtons(PSWIZB_NEXT);
      // finished_ waits for the press on Next, which then shows the finish page. Until that press
      // Cancel still asks its question.
      install_done_ = true;
      break;
    case TASK_ROLLBACK:
      SetWizardButtons(PSWIZB_FINISH);
      // A rollback has no finish page. The run counts as finished on the rollback page itself,
      // with Finish in Next's place.
      finished_ = true;
      break;
    default:
      break;
  }
  LockForcedUpdate();
}

// The result is 1 for each kind, also for one that none of the branches know.
int CModeFullSheet::OnWizardButton(int kind) {
  if (kind == kWizardNext) {
    if (install_done_) finished_ = true;
    if (finished_) {
      // The one page change made without a start message. Nothing is posted here: the process
      // hears of it when Finish is pressed or the window is closed.
      SetActivePage(finish_page_);
      SetWizardButtons(PSWIZB_FINISH);
      cancel_->setEnabled(false);
    } else if (current_task_ == TASK_LICENSE || current_task_ == TASK_SELECTUPDATE) {
      // These two tasks end with the user's choice, so the sheet reports the completion. Elsewhere
      // the process already knows that the task is done and is only asked for the next one.
      PostToProcess(WMU_TASK_COMPLETE, current_task_, 0);
    } else {
      PostThreadAction(THREAD_STARTNEXTTASK);
    }
  } else if (kind == kWizardFinish) {
    PostThreadAction(THREAD_FINISH);
  } else if (kind == kWizardPressFinish) {
    // Only stores the result code and closes nothing. The page then gets the same call as from a
    // real click on Finish.
    setResult(IDOK);
    if (ActivePage() != nullptr) ActivePage()->OnWizardFinish();
  }
  return 1;
}

void CModeFullSheet::ConfirmCancel() {
  // Tested before the forced update, so that a forced run can still be closed once it is finished.
  if (finished_) {
    PostThreadAction(THREAD_FINISH);
    return;
  }
  if (CUpdateInfo::GetInstance().GetForceUpdate()) return;
  const std::string app = CSettings::GetInstance().GetAppName();
  CConfirmationDlg dlg(Str(IDS_CONFIRMATION_STOPUPDATING_TITLE), Str(IDS_CONFIRMATION_TITLE),
                       Fmt(IDS_CONFIRMATION_STOPUPDATING_EXPLANATION, {app, app, app}),
                       Str(IDS_GENERAL_YES), Str(IDS_GENERAL_NO));
  // Only Yes posts anything, and even then the sheet stays open: the process decides what follows.
  if (dlg.DoModal() == IDYES) PostThreadAction(THREAD_CANCEL);
}

// QDialog calls this for Escape. The base version would hide the window, so it isn't called, and a
// disabled Cancel makes Escape do nothing.
void CModeFullSheet::reject() {
  if (cancel_->isEnabled()) ConfirmCancel();
}

void CModeFullSheet::closeEvent(QCloseEvent* event) {
  // The window stays until the update process destroys it; Close only asks, like Cancel.
  event->ignore();
  // A forced update ignores the close box until Finish is showing. On the finish page finished_ is
  // set as well, so ConfirmCancel posts THREAD_FINISH without asking.
  const bool locked = CUpdateInfo::GetInstance().GetForceUpdate() && !finish_->isVisible();
  if (!locked) ConfirmCancel();
}

// Only ever disables. Without a forced update it leaves Cancel as the handler before it set it.
void CModeFullSheet::LockForcedUpdate() {
  if (!CUpdateInfo::GetInstance().GetForceUpdate()) return;
  cancel_->setEnabled(false);
}

void CModeFullSheet::OnError(int code, const ThreadMessage& m) {
  const std::string param = m.Text();
  const std::string name = ActionFileName(param);
  const std::string app = CSettings::GetInstance().GetAppName();
  // An outcome and not a failure: the check page says so, no box appears and no rollback is asked
  // for. Finish is the only button left to press.
  if (code == ERROR_NONEWVERSION) {
    check_->ShowVersionResult(false);
    SetWizardButtons(PSWIZB_FINISH);
    cancel_->setEnabled(false);
    return;
  }
  // What each error shows: its texts and what fills their "%s" or "%d".
  enum Arg { kNone, kName, kParam, kApp, kMegabytes };
  struct ErrorTexts {
    int code, caption, explanation;
    Arg explanation_arg;
    // 0 stands for no further information and gives an empty text.
    int more;
    Arg more_arg;
  };
  static constexpr ErrorTexts kErrors[] = {
      {ERROR_NOCONNECTION, IDS_ERROR_NOCONNECTION_TITLE, IDS_ERROR_NOCONNECTION_EXPLANATION, kNone,
       IDS_ERROR_NOCONNECTION_MORE, kNone},
      {ERROR_SERVER, IDS_ERROR_SERVER_TITLE, IDS_ERROR_SERVER_EXPLANATION, kNone,
       IDS_ERROR_SERVER_MORE, kNone},
      {ERROR_NODISKSPACE, IDS_ERROR_NODISKSPACE_TITLE, IDS_ERROR_NODISKSPACE_EXPLANATION,
       kMegabytes, IDS_ERROR_NODISKSPACE_MORE, kNone},
      {ERROR_FILENOTFOUND, IDS_ERROR_FILENOTFOUND_TITLE, IDS_ERROR_FILENOTFOUND_EXPLANATION, kName,
       IDS_ERROR_FILENOTFOUND_MORE, kApp},
      {ERROR_COPYFILE, IDS_ERROR_COPYFILE_TITLE, IDS_ERROR_COPYFILE_EXPLANATION, kName,
       IDS_ERROR_COPYFILE_MORE, kNone},
      {ERROR_DELETEFILE, IDS_ERROR_DELETEFILE_TITLE, IDS_ERROR_DELETEFILE_EXPLANATION, kName,
       IDS_ERROR_DELETEFILE_MORE, kNone},
      {ERROR_RUNFILE, IDS_ERROR_RUNFILE_TITLE, IDS_ERROR_RUNFILE_EXPLANATION, kName,
       IDS_ERROR_RUNFILE_MORE, kNone},
      {ERROR_CLOSEAPP, IDS_ERROR_CLOSEAPP_TITLE, IDS_ERROR_CLOSEAPP_EXPLANATION, kParam,
       IDS_ERROR_CLOSEAPP_MORE, kParam},
      {ERROR_FILECORRUPT, IDS_ERROR_FILECORRUPT_TITLE, IDS_ERROR_FILECORRUPT_EXPLANATION, kName,
       IDS_ERROR_FILECORRUPT_MORE, kApp},
      {ERROR_WRITEFILE, IDS_ERROR_WRITEFILE_TITLE, IDS_ERROR_WRITEFILE_EXPLANATION, kName,
       IDS_ERROR_WRITEFILE_MORE, kNone},
      {ERROR_UNZIPFILE, IDS_ERROR_UNZIPFILE_TITLE, IDS_ERROR_UNZIPFILE_EXPLANATION, kName,
       IDS_ERROR_UNZIPFILE_MORE, kApp},
  };
  // ERROR_UNKNOWN, and codes this updater doesn't know: never an empty box.
  ErrorTexts texts{ERROR_UNKNOWN, IDS_ERROR_UNKNOWN_TITLE, IDS_ERROR_UNKNOWN_EXPLANATION, kNone, 0,
                   kNone};
  // A code without a row keeps the unknown error texts set above. Each code has one row, so the
  // order of the table doesn't matter.
  for (const ErrorTexts& e : kErrors) {
    if (e.code == code) texts = e;
  }
  // For ERROR_NODISKSPACE lparam holds bytes, and the division drops the fraction: 5000000 /
  // 1048576 gives "4". For the other errors the string is made but not used.
  const std::string megabytes = std::to_string(static_cast<std::int32_t>(m.lparam) / 1048576);
  auto fill = [&](int id, Arg arg) -> std::string {
    // Tested before the argument, since there is no text to fill for id 0.
    if (id == 0) return "";
    switch (arg) {
      case kName:
        return Fmt(id, {name});
      case kParam:
        return Fmt(id, {param});
      case kApp:
        return Fmt(id, {app});
      case kMegabytes:
        return Fmt(id, {megabytes});
      case kNone:
        break;
    }
    return Str(id);
  };
  const std::string caption = Str(texts.caption);
  const std::string explanation = fill(texts.explanation, texts.explanation_arg);
  const std::string more = fill(texts.more, texts.more_arg);
  CErrorDlg dlg(caption, Str(IDS_ERROR_TITLE), explanation, more, Str(IDS_GENERAL_OK),
                Str(IDS_ERROR_MORE));
  // Blocks until the box is closed, so the process hears nothing before the user has seen the
  // error. How it was closed makes no difference.
  dlg.DoModal();
  // A server error ends the process directly. Each other error shown in a box, the unknown one
  // included, asks for a rollback.
  if (code == ERROR_SERVER) {
    PostToProcess(WM_QUIT, 0, 0);
  } else {
    PostThreadAction(THREAD_STARTTASK, TASK_ROLLBACK);
  }
}

// Each way through leads to one WMU_QUESTION_ANSWER carrying the id of the question, posted at
// once or, for one kind of Yes, after a pause.
void CModeFullSheet::OnQuestion(int id, const ThreadMessage& m) {
  const std::string app = CSettings::GetInstance().GetAppName();
  std::string caption, explanation;
  if (id == QUESTION_DELETEFILE) {
    const std::string location = QuestionLocation(m);
    caption = Str(IDS_CONFIRMATION_DELETEFILE_TITLE);
    explanation = Fmt(IDS_CONFIRMATION_DELETEFILE_EXPLANATION, {location, app, location});
  } else if (id == QUESTION_CLOSEAPPLICATION) {
    const std::string text = m.Text();
    caption = Str(IDS_CONFIRMATION_CLOSEAPPLICATION_TITLE);
    // The update description decides between the two wordings; the arguments are the same for
    // both.
    const bool user = CUpdateInfo::GetInstance().GetCloseApplication() == CLOSEAPPLICATION_USER;
    explanation = Fmt(user ? IDS_CONFIRMATION_CLOSEAPPLICATION_USER_EXPLANATION
                           : IDS_CONFIRMATION_CLOSEAPPLICATION_EXPLANATION,
                      {text, app, text});
  } else if (id == QUESTION_REGISTERFILE) {
    const std::string file = CPaths::GetFileName(QuestionLocation(m));
    caption = Str(IDS_CONFIRMATION_REGISTER_TITLE);
    explanation = Fmt(IDS_CONFIRMATION_REGISTER_EXPLANATION, {file, app, file});
  } else {
    // An unknown question gets no box, and its lparam comes back as the answer: id 9 with 42 is
    // answered with 9 and 42.
    PostToProcess(WMU_QUESTION_ANSWER, id, m.lparam);
    return;
  }
  CConfirmationDlg dlg(caption, Str(IDS_CONFIRMATION_TITLE), explanation, Str(IDS_GENERAL_YES),
                       Str(IDS_GENERAL_NO));
  // Only a plain Yes lets the update go on: Escape or the close box answers No.
  const bool yes = dlg.DoModal() == IDYES;
  const int answer = yes ? ANSWER_YES : ANSWER_NO;
  // Only a Yes to closing the application waits. A No, the other questions and a delay of zero are
  // answered at once.
  if (yes && id == QUESTION_CLOSEAPPLICATION && close_delay_.count() > 0) {
    // The timer belongs to the application and the lambda holds copies, not the sheet. The answer
    // is therefore still posted if the sheet is destroyed during the pause.
    const TargetId process = process_;
    QTimer::singleShot(close_delay_, QCoreApplication::instance(), [process, id, answer] {
      PostThreadMessage(process, WMU_QUESTION_ANSWER, id, answer);
    });
    return;
  }
  PostToProcess(WMU_QUESTION_ANSWER, id, answer);
}

void CModeFullSheet::OnRegisterWarning(int kind, const ThreadMessage& m) {
  std::string caption, explanation;
  if (kind == 0) {
    caption = Str(IDS_WARNING_REGISTER_TITLE);
    explanation = Fmt(IDS_WARNING_REGISTER_EXPLANATION,
                      {ActionFileName(m.Text()), CSettings::GetInstance().GetAppName()});
  }
  CWarningDlg dlg(caption, Str(IDS_WARNING_TITLE), explanation, Str(IDS_GENERAL_OK));
  dlg.DoModal();
  // A plain acknowledgement, posted however the box was closed, since the warning offers no
  // choice.
  PostToProcess(WMU_REGISTER_WARNING_ANSWER, 0, 0);
}

void CModeFullSheet::paintEvent(QPaintEvent*) {
  CModeFullPage* page = ActivePage();
  if (page == nullptr || page->IsExterior()) return;
  QPainter painter(this);
  // Draws the picture unscaled from the top left corner, cut off at the divider, so the header's
  // height follows from where the divider was placed.
  painter.drawPixmap(QPoint(0, 0), header_,
                     QRect(0, 0, width(), header_divider_->geometry().top()));
}

}  // namespace brelvo
