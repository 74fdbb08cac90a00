// The interface of the run modes "silent" and "verysilent": a window that is never shown and only
// receives the update process's messages. The user sees a tray icon with an animated state, its
// tooltip and menu, short notifications (tray balloons, or the notifier with [UPDATER]
// CUSTOMNOTIFY), and in "silent" the confirmation boxes; "verysilent" notifies nothing by itself
// and answers every question with Yes (a repeated close-application question paced and bounded
// by CloseQuestionPacer).
#pragma once

#include <QRect>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "updater/core/close_question_pacer.h"
#include "updater/core/run_mode_window.h"
#include "updater/ui/tray_icon.h"
#include "updater/ui/tray_timer.h"

namespace brelvo {

class CNotifyDlg;

// Commands of the tray menu (menu 109).
inline constexpr int kCommandExit = 32771;
inline constexpr int kCommandPopupFirst = 32772;  // 32772-32781: the POPUPMENU items 0-9
inline constexpr int kCommandPopupLast = 32781;
inline constexpr int kCommandAbout = 32783;
inline constexpr int kTrayIconId = 109;

// What the silent interface takes from its surroundings; tests give their own.
struct SilentEnvironment {
  TimerClock* clock = nullptr;      // null: the Qt event loop's timers
  std::optional<bool> system_tray;  // none: a tray where the platform has a tray host
  std::optional<QRect> work_area;   // the notifier's; none: the primary screen's
};

class CModeSilent : public RunModeWindow {
 public:
  // The pauses of the silent interface. While one runs the window handles no message: those
  // that arrive wait and are handled in order afterwards (the update process goes on).
  static constexpr std::chrono::milliseconds kNextTaskPause{100};
  static constexpr std::chrono::milliseconds kShortPause{500};
  static constexpr std::chrono::milliseconds kErrorPause{3000};
  static constexpr std::chrono::milliseconds kAnimationFrame{300};
  static constexpr int kBalloonSeconds = 10;
  // At its end the run waits for the note on screen (a balloon for kBalloonSeconds, the
  // notifier for its fades and show time, either until it is clicked), but never longer than
  // this, whatever the notifier's settings or a mouse resting on it.
  static constexpr std::chrono::milliseconds kLastNoteLimit{30'000};

  CModeSilent(const RunModeContext& context, SilentEnvironment environment = {});
  ~CModeSilent() override;

  // Makes the tray icon and the notifier and posts WMU_TASK_START of the creation's task to
  // itself.
  bool Open() override;
  void OnWindowMessage(const ThreadMessage& message) override;

  // For tests.
  const TrayState& Tray() const { return tray_->State(); }
  CNotifyDlg& Notifier() const { return *notifier_; }
  bool IsFinished() const { return finished_; }
  // Whether a note (a balloon or the notifier) is seen now.
  bool IsNoteOnScreen() const;
  bool IsWaiting() const { return waiting_; }

  // The bar of a progress percent: "[" + "||" per full ten + two blanks per missing ten + "]".
  static std::string ProgressBar(int percent);

 private:
  void Handle(const ThreadMessage& message);
  // Runs `then` after `pause`; meanwhile messages wait.
  void Pause(std::chrono::milliseconds pause, std::function<void()> then = {});
  void PostAction(int action, int task = 0) const;
  // Asks the process to finish the run, once.
  void PostFinish();
  // Ends the run once the note on screen has gone (at once without one).
  void FinishAfterNote();
  void OnNoteGone();
  bool IsSilent() const;
  void Notify(const std::string& text, const std::string& title, int icon_kind);
  void ShowNote(const std::string& title, const std::string& text, int icon_kind);

  void OnTaskStart(int task);
  void OnTaskComplete(int task);
  void OnError(int code, const ThreadMessage& message);
  void OnRegisterWarning(const ThreadMessage& message);
  void OnQuestion(const ThreadMessage& message);
  void OnStatus();
  void OnTrayNotify(int mouse);
  void OnShowNotifier(const ThreadMessage& message);
  void OnAbout();
  void OnExit();
  void RunPopupItem(int index);
  std::string ErrorText(int code, const ThreadMessage& message) const;

  RunModeContext context_;
  SilentEnvironment environment_;
  TimerClock* clock_;
  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<CNotifyDlg> notifier_;
  std::unique_ptr<RepeatingTimer> last_note_limit_;  // runs while the run waits for its note
  int current_task_ = 0;
  std::string status_text_ = "Updater";
  std::string file_label_;
  int file_percent_ = 0;
  std::string file_bar_;
  int total_percent_ = 0;
  std::string total_bar_;
  bool finished_ = false;
  bool rollback_ = false;
  bool suppress_next_ = false;
  bool waiting_ = false;                // a pause runs
  bool finish_posted_ = false;          // THREAD_FINISH was posted
  bool finish_after_note_ = false;      // the run ends when the note on screen has gone
  bool handling_ = false;               // a handler runs (a box of it may be open)
  std::vector<pid_t> started_;          // programs of popup items, reaped once they end
  std::deque<ThreadMessage> deferred_;  // messages that arrived during a pause
  CloseQuestionPacer close_pacer_;      // "verysilent": the answers to the close question
};

}  // namespace brelvo
