/*
 * Turns the messages of the update process into tray icon states, notes and boxes, and posts
 * decisions and answers back to that process. Every message enters through OnWindowMessage, which
 * queues it and hands it to Handle one at a time, so handlers never overlap even while a box or a
 * pause is open. A task's completion asks for the next task until an installation, a rollback or
 * the lack of a new version sets finished_. From then on the tooltip is frozen, and the run ends
 * through PostFinish, which posts its request only once. Open must come before any message, since
 * it makes the notifier that the note methods use.
 */
#include "updater/ui/mode_silent.h"

#include <algorithm>
#include <filesystem>

#include "platform/command_line_args.h"
#include "platform/process.h"
#include "platform/shell_execute.h"
#include "updater/core/constants.h"
#include "updater/core/functions.h"
#include "updater/core/language.h"
#include "updater/core/language_ids.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/settings.h"
#include "updater/core/thread_messages.h"
#include "updater/ui/dialog_results.h"
#include "updater/ui/message_dialogs.h"
#include "updater/ui/notify_dlg.h"
#include "updater/ui/pictures.h"
#include "updater/ui/prompt_dialogs.h"
#include "updater/ui/question_payload.h"
#include "updater/ui/tray_pictures.h"
#include "updater/ui/ui_text.h"
#include "updater/update/update_info.h"

namespace brelvo {
namespace {

std::string T(int id) { return CLanguage::GetInstance().GetText(id); }

// A yes/no box; true unless the user chose No. Escape and the close box count as No, so a
// dismissed box never gives the answer that changes things.
bool AskYes(int caption, const std::string& explanation) {
  CConfirmationDlg box(T(caption), T(IDS_CONFIRMATION_TITLE), explanation, T(IDS_GENERAL_YES),
                       T(IDS_GENERAL_NO));
  return box.DoModal() == IDYES;
}

}  // namespace

CModeSilent::CModeSilent(const RunModeContext& context, SilentEnvironment environment)
    : context_(context),
      environment_(environment),
      clock_(environment.clock != nullptr ? environment.clock : &QtTimerClock()) {
  current_task_ = context.task;
  tray_ = std::make_unique<TrayIcon>(
      *clock_, environment.system_tray.value_or(TrayIcon::SystemTrayAvailable()));
  // The timer repeats by itself, so its callback stops it first and it fires once per start.
  last_note_limit_ = clock_->MakeTimer([this] {
    last_note_limit_->Stop();
    PostFinish();
  });
  QObject::connect(tray_.get(), &TrayIcon::BalloonGone, tray_.get(), [this] { OnNoteGone(); });
}

// Both steps run in the body, while the timer and flags that OnNoteGone uses still exist, should
// either step raise a signal.
CModeSilent::~CModeSilent() {
  tray_->HideIcon();
  notifier_.reset();
}

std::string CModeSilent::ProgressBar(int percent) {
  std::string bar = "[";
  // Integer division drops the units: 47 gives four "||" and six pairs of blanks, so the width
  // stays the same from 0 to 100. At 130 the first loop adds 13 pairs and the second none, which
  // makes a longer bar; -5 divides to 0 and gives an empty one.
  for (int i = 0; i < percent / 10; ++i) bar += "||";
  for (int i = 0; i < 10 - percent / 10; ++i) bar += "  ";
  return bar + "]";
}

bool CModeSilent::Open() {
  const CSettings& settings = CSettings::GetInstance();
  status_text_ = "Updater";
  file_percent_ = 0;
  total_percent_ = 0;
  finished_ = false;
  tray_->Create(WindowId(), kTrayIconId, LoadWindowIcon(), T(IDS_SILENT_WELCOME));
  notifier_ = std::make_unique<CNotifyDlg>(settings.GetSkin(),
                                           NotifyEnvironment{clock_, environment_.work_area});
  notifier_->SetTitleColor(settings.GetTitleColor());
  notifier_->SetTitleRect(settings.GetTitleRect());
  notifier_->SetDescriptionRect(settings.GetDescriptionRect());
  notifier_->SetCloseRect(settings.GetCloseRect());
  notifier_->SetTitleFont(settings.GetTitleFontFace(), settings.GetTitleFontSize(),
                          settings.GetTitleFontStyle());
  notifier_->SetFadeInSpeed(settings.GetSpeedFadeIn());
  notifier_->SetFadeOutSpeed(settings.GetSpeedFadeOut());
  notifier_->SetShowTime(settings.GetShowTime());
  notifier_->SetTransparency(settings.GetTransparency());
  notifier_->SetTransparentColor(settings.GetTransparentColor());
  // Where the tray host cannot show balloons, the notifier shows them.
  tray_->SetBalloonFallback([this](const std::string& title, const std::string& text) {
    notifier_->SetTitle(title);
    notifier_->SetDescription(text);
    notifier_->Show();
  });
  // The notifier is also the context object, so the connection ends with it. A balloon's end and
  // the notifier's end both lead to OnNoteGone.
  QObject::connect(notifier_.get(), &CNotifyDlg::Hidden, notifier_.get(), [this] { OnNoteGone(); });
  PostWindowMessage(WindowId(), WMU_TASK_START, context_.task);
  return true;
}

// A box runs its own event loop, so this can be entered again while a handler is still at work.
// The inner call then only queues its message, and the outer loop takes it once the handler
// returns. waiting_ is tested on each pass because the handler just run may have begun a pause.
void CModeSilent::OnWindowMessage(const ThreadMessage& message) {
  deferred_.push_back(message);
  while (!waiting_ && !handling_ && !deferred_.empty()) {
    // The message leaves the queue before it is handled, so OnExit, which searches deferred_, sees
    // only what came after it.
    const ThreadMessage next = std::move(deferred_.front());
    deferred_.pop_front();
    handling_ = true;
    Handle(next);
    handling_ = false;
  }
}

// Returns at once: code after a call runs before the pause is over, and work that must come later
// belongs in `then`. The empty message at the end goes to the back of the queue and only restarts
// the loop, so the waiting messages are handled in their order.
void CModeSilent::Pause(std::chrono::milliseconds pause, std::function<void()> then) {
  waiting_ = true;
  clock_->After(pause, [this, then = std::move(then)] {
    // Runs while waiting_ is still set, so what it posts goes out before any queued message is
    // handled.
    if (then) then();
    waiting_ = false;
    // Messages that waited are handled now, unless a handler runs (a box is open): it takes
    // them when it returns.
    if (!handling_) OnWindowMessage(ThreadMessage{});
  });
}

void CModeSilent::PostAction(int action, int task) const {
  PostThreadMessage(context_.process, WMU_THREAD_ACTION, action, task);
}

// The end of a note, the time limit and Exit can all arrive here in one run; the flag lets only
// the first one post.
void CModeSilent::PostFinish() {
  last_note_limit_->Stop();
  if (finish_posted_) return;
  finish_posted_ = true;
  PostAction(THREAD_FINISH);
}

// Both carriers are checked because a balloon may be shown by the notifier instead. The notifier
// is null until Open has made it.
bool CModeSilent::IsNoteOnScreen() const {
  return tray_->State().balloon_shown || (notifier_ && notifier_->IsOnScreen());
}

// Callers show their last note before this call; otherwise no note is found and the run ends at
// once, as it does in "verysilent" when no event has shown one.
void CModeSilent::FinishAfterNote() {
  if (!IsNoteOnScreen()) {
    PostFinish();
    return;
  }
  finish_after_note_ = true;
  // After an Exit confirmed during a completed installation, the finish request is already out
  // when the queued completion gets here, so the limit is not started again.
  if (!finish_posted_) last_note_limit_->Start(kLastNoteLimit);
}

void CModeSilent::OnNoteGone() {
  // Notes that vanish in mid-run change nothing, as the flag is set only at the end. If one
  // carrier's note goes while the other's is still up, the run waits on.
  if (finish_after_note_ && !IsNoteOnScreen()) PostFinish();
}

bool CModeSilent::IsSilent() const { return context_.mode == kRunModeSilent; }

void CModeSilent::Handle(const ThreadMessage& m) {
  switch (m.message) {
    case 0:
      break;  // the wake-up after a pause
    case WM_COMMAND:
      if (m.wparam == kCommandAbout) OnAbout();
      if (m.wparam == kCommandExit) OnExit();
      // The command's distance from the first one is the item's index: 32774 stands for item 2.
      if (m.wparam >= kCommandPopupFirst && m.wparam <= kCommandPopupLast) {
        RunPopupItem(static_cast<int>(m.wparam - kCommandPopupFirst));
      }
      break;
    case WMU_TASK_START:
      OnTaskStart(static_cast<int>(m.wparam));
      break;
    case WMU_TASK_COMPLETE:
      OnTaskComplete(static_cast<int>(m.wparam));
      break;
    case WMU_ERROR:
      OnError(static_cast<int>(m.wparam), m);
      break;
    case WMU_REGISTER_WARNING:
      OnRegisterWarning(m);
      break;
    case WMU_QUESTION:
      OnQuestion(m);
      break;
    case WMU_STATUS:
      OnStatus();
      break;
    case WMU_FILE_PROGRESS:
      file_percent_ = static_cast<int>(m.wparam);
      file_bar_ = ProgressBar(file_percent_);
      // The tooltip is rebuilt through a posted message, which takes its turn behind those already
      // queued.
      PostWindowMessage(WindowId(), WMU_STATUS);
      break;
    case WMU_TOTAL_PROGRESS:
      total_percent_ = static_cast<int>(m.wparam);
      total_bar_ = ProgressBar(total_percent_);
      PostWindowMessage(WindowId(), WMU_STATUS);
      break;
    case WMU_TRAY_NOTIFY:
      // The low 16 bits of lParam carry the mouse message.
      OnTrayNotify(static_cast<int>(m.lparam & 0xFFFF));
      break;
    case WMU_SHOW_NOTIFIER:
      OnShowNotifier(m);
      break;
    case WMU_PROXY_AUTHENTICATION:
    case WMU_CLOSE_APPLICATION:
      AnswerPrompt(m);
      break;
    default:
      break;
  }
}

// With CUSTOMNOTIFY the caller's title and icon kind are not used: an error note bears the general
// notification title too.
void CModeSilent::ShowNote(const std::string& title, const std::string& text, int icon_kind) {
  if (CSettings::GetInstance().GetCustomNotify()) {
    notifier_->SetTitle(T(IDS_SILENT_NOTIFICATION));
    notifier_->SetDescription(text);
    notifier_->Show();
  } else {
    tray_->ShowBalloon(text, title, icon_kind, kBalloonSeconds);
  }
}

void CModeSilent::Notify(const std::string& text, const std::string& title, int icon_kind) {
  // In "verysilent" this returns before suppress_next_ is looked at, so the flag stays set;
  // OnTaskStart clears it itself for that reason.
  if (!IsSilent()) return;
  if (suppress_next_) {
    suppress_next_ = false;
    return;
  }
  ShowNote(title, text, icon_kind);
}

void CModeSilent::OnTaskStart(int task) {
  current_task_ = task;
  const std::string title = T(IDS_SILENT_NOTIFICATION);
  auto animate = [this](int first, int last) {
    tray_->SetIconList(first, last);
    tray_->Animate(kAnimationFrame);
  };
  // A notification that an event has just shown takes the place of this one, in both modes.
  auto notify = [&](int text_id) {
    if (suppress_next_) {
      suppress_next_ = false;
      return;
    }
    Notify(T(text_id), title, kBalloonInfo);
  };
  switch (task) {
    case TASK_CHECKVERSION:
      animate(kIconCheckFirst, kIconCheckLast);
      notify(IDS_SILENT_CHECKVERSION);
      break;
    case TASK_HTMLMESSAGE:
    case TASK_LICENSE:
    case TASK_SELECTUPDATE:
      // There is no page to show here, so the step is reported to the process as complete straight
      // away.
      PostThreadMessage(context_.process, WMU_TASK_COMPLETE, task);
      break;
    case TASK_DOWNLOAD:
      status_text_ = T(IDS_SILENT_DOWNLOAD);
      file_percent_ = total_percent_ = 0;
      animate(kIconDownloadFirst, kIconDownloadLast);
      notify(IDS_SILENT_DOWNLOAD);
      break;
    case TASK_INSTALL:
      status_text_ = T(IDS_SILENT_INSTALL);
      file_percent_ = total_percent_ = 0;
      animate(kIconInstallFirst, kIconInstallLast);
      notify(IDS_SILENT_INSTALL);
      break;
    case TASK_ROLLBACK:
      // Keeps the tray menu, and with it Exit, from opening until the rollback completes.
      rollback_ = true;
      notify(IDS_SILENT_ROLLBACK);
      break;
    default:
      break;
  }
}

void CModeSilent::OnTaskComplete(int task) {
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  if (task == TASK_INSTALL) {
    // The animation stops before the icon is set, so that no later frame replaces the final
    // picture.
    tray_->StopAnimation();
    tray_->SetIcon(kIconDone);
    if (IsSilent()) {
      const std::string text = FormatText(T(IDS_SILENT_FINISH), {info.GetVersion()});
      Notify(text, T(IDS_SILENT_NOTIFICATION), kBalloonInfo);
      tray_->SetTooltipText(text);
    }
    // Set after the tooltip: from here OnStatus returns early, and late progress messages can't
    // overwrite the closing text.
    finished_ = true;
    // With POPUPMENU items the user ends the run with Exit.
    if (info.GetPopupMenuItemCount() == 0) FinishAfterNote();
    return;
  }
  if (task == TASK_ROLLBACK) {
    finished_ = true;
    rollback_ = false;
    if (info.GetShowErrors()) {
      Pause(kErrorPause, [this] { FinishAfterNote(); });
    } else {
      FinishAfterNote();
    }
    return;
  }
  // A completion that comes after the end must not start another task.
  if (finished_) return;
  // Relies on the task numbers following each other in running order; the download's number plus
  // one is the installation's.
  Pause(kNextTaskPause, [this, task] { PostAction(THREAD_STARTTASK, task + 1); });
}

// Most file errors show only the file's name: "C:\Till\data\prices.db (copy)" becomes "prices.db".
// The application's name in ERROR_CLOSEAPP is used as it comes, and an unlisted code gives an
// empty text.
std::string CModeSilent::ErrorText(int code, const ThreadMessage& m) const {
  const std::string& text = m.Text();
  switch (code) {
    case ERROR_UNKNOWN:
      return T(IDS_ERROR_UNKNOWN);
    case ERROR_NOCONNECTION:
      return T(IDS_ERROR_NOCONNECTION);
    case ERROR_SERVER:
      return T(IDS_ERROR_SERVER);
    case ERROR_NODISKSPACE:
      // lParam is in bytes and the division rounds down: 5242881 is shown as 5.
      return FormatText(T(IDS_ERROR_NODISKSPACE), {std::to_string(m.lparam / 1048576)});
    case ERROR_FILENOTFOUND:
      return FormatText(T(IDS_ERROR_FILENOTFOUND), {ActionFileName(text)});
    case ERROR_COPYFILE:
      return FormatText(T(IDS_ERROR_COPYFILE), {ActionFileName(text)});
    case ERROR_DELETEFILE:
      return FormatText(T(IDS_ERROR_DELETEFILE), {ActionFileName(text)});
    case ERROR_RUNFILE:
      return FormatText(T(IDS_ERROR_RUNFILE), {ActionFileName(text)});
    case ERROR_CLOSEAPP:
      return FormatText(T(IDS_ERROR_CLOSEAPP), {text});
    case ERROR_FILECORRUPT:
      return FormatText(T(IDS_ERROR_FILECORRUPT), {ActionFileName(text)});
    case ERROR_NONEWVERSION:
      return T(IDS_STATUS_NONEWVERSION);
    case ERROR_WRITEFILE:
      return FormatText(T(IDS_ERROR_WRITEFILE), {ActionFileName(text)});
    case ERROR_UNZIPFILE:
      return FormatText(T(IDS_ERROR_UNZIPFILE), {ActionFileName(text)});
    default:
      return "";
  }
}

// A missing new version is an ordinary end without a rollback. Any other code asks for the
// rollback: at once when errors are hidden or the mode is "verysilent", otherwise after
// kErrorPause, so that the error note can be read first.
void CModeSilent::OnError(int code, const ThreadMessage& m) {
  const std::string text = ErrorText(code, m);
  if (code == ERROR_NONEWVERSION) {
    tray_->SetTooltipText(text);
    tray_->StopAnimation();
    tray_->SetIcon(kIconDone);
    finished_ = true;
    Notify(text, T(IDS_SILENT_NOTIFICATION), kBalloonInfo);
    // The note is already up when the pause begins, so the pause counts towards its time on
    // screen.
    Pause(kShortPause, [this] { FinishAfterNote(); });
    return;
  }
  tray_->SetTooltipText(text);
  tray_->StopAnimation();
  auto roll_back = [this] {
    PostAction(THREAD_STARTTASK, TASK_ROLLBACK);
    Pause(kShortPause);
  };
  if (!CUpdateInfo::GetInstance().GetShowErrors()) {
    tray_->HideIcon();
    roll_back();
    return;
  }
  tray_->SetIcon(kIconError);
  if (!IsSilent()) {
    roll_back();
    return;
  }
  Notify(text, T(IDS_SILENT_ERROR), kBalloonError);
  Pause(kErrorPause, roll_back);
}

// A nonzero wParam leaves the text empty, but the note and the answer follow all the same. The
// answer is posted in both modes.
void CModeSilent::OnRegisterWarning(const ThreadMessage& m) {
  const std::string text =
      m.wparam == 0 ? FormatText(T(IDS_WARNING_REGISTER), {ToNativePath(m.Text())}) : "";
  Notify(text, T(IDS_SILENT_NOTIFICATION), kBalloonWarning);
  Pause(kShortPause,
        [this] { PostThreadMessage(context_.process, WMU_REGISTER_WARNING_ANSWER, 0, 0); });
}

// Each path posts one answer that carries the question's id. An unknown question gets its own
// lParam back: id 42 with 7 is answered with 7.
void CModeSilent::OnQuestion(const ThreadMessage& m) {
  const int id = static_cast<int>(m.wparam);
  auto answer = [this, id](std::int64_t value) {
    PostThreadMessage(context_.process, WMU_QUESTION_ANSWER, id, value);
  };
  const bool known =
      id == QUESTION_DELETEFILE || id == QUESTION_CLOSEAPPLICATION || id == QUESTION_REGISTERFILE;
  if (!known) {
    answer(m.lparam);
    return;
  }
  if (!IsSilent() && id == QUESTION_CLOSEAPPLICATION) {
    const CloseQuestionPacer::Answer paced = close_pacer_.Next(m.Text());
    const std::int64_t value = paced.yes ? ANSWER_YES : ANSWER_NO;
    if (paced.wait.count() > 0) {
      // The answer is fixed now and sent later; the lambda holds copies because this call's locals
      // are gone by then.
      Pause(paced.wait, [answer, value] { answer(value); });
    } else {
      answer(value);
    }
    return;
  }
  if (!IsSilent()) {
    answer(ANSWER_YES);
    return;
  }
  const std::string subject = m.Text();
  bool yes = true;
  if (id == QUESTION_DELETEFILE) {
    const std::string location = QuestionLocation(m);
    yes = AskYes(IDS_CONFIRMATION_DELETEFILE_TITLE,
                 FormatText(T(IDS_CONFIRMATION_DELETEFILE_EXPLANATION),
                            {location, CSettings::GetInstance().GetAppName(), location}));
  } else if (id == QUESTION_CLOSEAPPLICATION) {
    yes = AskYes(IDS_CONFIRMATION_CLOSEAPPLICATION_TITLE,
                 FormatText(T(IDS_CONFIRMATION_CLOSEAPPLICATION_EXPLANATION),
                            {subject, CSettings::GetInstance().GetAppName(), subject}));
  } else {
    const std::string name = CPaths::GetFileName(QuestionLocation(m));
    yes = AskYes(IDS_CONFIRMATION_REGISTER_TITLE,
                 FormatText(T(IDS_CONFIRMATION_REGISTER_EXPLANATION),
                            {name, CSettings::GetInstance().GetAppName(), name}));
  }
  answer(yes ? ANSWER_YES : ANSWER_NO);
}

void CModeSilent::OnStatus() {
  // Progress can still arrive after the end and must leave the closing tooltip alone.
  if (finished_) return;
  tray_->SetTooltipText(
      FormatText("%s\n%s %d%%\n%s\n%s %d%%\n%s",
                 {status_text_, file_label_, std::to_string(file_percent_), file_bar_,
                  T(IDS_FULL_TOTALPROGRESS), std::to_string(total_percent_), total_bar_}));
}

void CModeSilent::OnTrayNotify(int mouse) {
  if (mouse == WM_LBUTTONDBLCLK) {
    OnAbout();
    return;
  }
  if (mouse != WM_RBUTTONUP) return;
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  std::vector<TrayMenuItem> items;
  TrayMenuItem about{kCommandAbout, "About Updater...", true, "", true};
  items.push_back(about);
  items.push_back(TrayMenuItem{});
  if (finished_) {
    const std::string folder = CPaths::GetInstance().GetUpdaterTempRoot();
    for (int i = 0; i < info.GetPopupMenuItemCount(); ++i) {
      // The command range has room for indexes 0 to 9. Separators use up an index too, which keeps
      // command and item index in step for RunPopupItem.
      if (i > kCommandPopupLast - kCommandPopupFirst) {
        CLog::GetInstance().WriteFormat(
            "CModeSilent::OnTrayNotify -> popup menu item {} left out (10 at most)", i);
        break;
      }
      const CPopupMenuData& popup = info.GetPopupMenuItem(i);
      if (popup.text == "-") {
        items.push_back(TrayMenuItem{});
        continue;
      }
      TrayMenuItem item{kCommandPopupFirst + i, popup.text, true, "", false};
      // Only the file name is kept, so the picture is looked for in the updater's temporary folder
      // whatever path or URL the description gave.
      if (!popup.bitmap.empty()) item.bitmap = folder + CPaths::GetFileName(popup.bitmap);
      items.push_back(item);
    }
  }
  // Under FORCEUPDATE, Exit stays grey until the run has finished.
  items.push_back(
      TrayMenuItem{kCommandExit, "Exit", finished_ || !info.GetForceUpdate(), "", false});
  if (!rollback_) tray_->ShowMenu(items);
}

// Shown in both modes, since it doesn't pass through Notify, and with its own title even in the
// notifier. A payload of another type gives empty texts.
void CModeSilent::OnShowNotifier(const ThreadMessage& m) {
  const NotifierText* text = nullptr;
  if (const auto* shared = m.Data<std::shared_ptr<const NotifierText>>()) text = shared->get();
  const std::string title = text != nullptr ? text->title : "";
  const std::string description = text != nullptr ? text->description : "";
  if (CSettings::GetInstance().GetCustomNotify()) {
    notifier_->SetTitle(title);
    notifier_->SetDescription(description);
    notifier_->Show();
  } else {
    tray_->ShowBalloon(description, title, kBalloonInfo, kBalloonSeconds);
  }
  // The next note is dropped, so that it doesn't replace this one at once.
  suppress_next_ = true;
}

void CModeSilent::OnAbout() { PostThreadMessage(context_.process, WMU_ABOUT, 0, 0); }

// After the end, Exit finishes without a question and without waiting for a note on screen.
void CModeSilent::OnExit() {
  if (finished_) {
    PostFinish();
    return;
  }
  const std::string app = CSettings::GetInstance().GetAppName();
  const bool yes =
      AskYes(IDS_CONFIRMATION_STOPUPDATING_TITLE,
             FormatText(T(IDS_CONFIRMATION_STOPUPDATING_EXPLANATION), {app, app, app}));
  if (!yes) return;
  // A completion that came in behind the Exit (during a pause) waits among the deferred messages;
  // one that the process has not passed on yet makes the process finish instead of cancelling.
  const bool completed = std::ranges::any_of(deferred_, [](const ThreadMessage& m) {
    return m.message == WMU_TASK_COMPLETE &&
           (m.wparam == TASK_INSTALL || m.wparam == TASK_ROLLBACK);
  });
  if (finished_ || completed) {
    PostFinish();
  } else {
    PostAction(THREAD_CANCEL);
  }
}

void CModeSilent::RunPopupItem(int index) {
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  if (index < 0 || index >= info.GetPopupMenuItemCount()) return;
  const CPopupMenuData& item = info.GetPopupMenuItem(index);
  const bool url = CFunctions::GetInstance().IsUrl(item.location);
  std::error_code ec;
  // A URL skips the file check. With the error code, a path that can't be examined counts as
  // missing instead of throwing.
  if (!url && !std::filesystem::exists(item.location, ec)) return;
  const std::string folder = CPaths::GetLeftOfLast(CSettings::GetInstance().GetAppLocation(), "\\");
  auto started = platform::ShellExecute(item.location, platform::SplitCommandLine(item.parameters),
                                        url ? "" : folder);
  // Drops the programs that have ended or can no longer be waited for, and keeps those still
  // running. The new one is added after the sweep.
  std::erase_if(started_, [](pid_t pid) {
    auto status = platform::TryWait(pid);
    return !status || status->has_value();
  });
  if (started) started_.push_back(*started);
}

}  // namespace brelvo
