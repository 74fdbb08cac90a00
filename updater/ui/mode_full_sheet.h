// The user interface of run mode "full": a wizard that the update process makes on its own
// (the GUI) thread. It shows one page per task and never moves on by itself: a page is made
// active only on WMU_TASK_START, and the buttons only post requests to the update process
// (WMU_THREAD_ACTION, WMU_TASK_COMPLETE, answers). Errors, questions and register warnings are
// answered with the message dialogs, the tasks' prompts with their dialogs (prompt_dialogs.h).
#pragma once

#include <QDialog>
#include <QFrame>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <chrono>
#include <string>

#include "updater/core/run_mode_window.h"
#include "updater/ui/hyperlink_label.h"

namespace brelvo {

class CModeFullPage;
class CModeFullPropWelcome;
class CModeFullPropCheck;
class CModeFullPropHtmlMessage;
class CModeFullPropLicense;
class CModeFullPropSelectUpdate;
class CModeFullPropDownload;
class CModeFullPropInstall;
class CModeFullPropFinish;
class CModeFullPropRollback;

// Kinds of CModeFullSheet::OnWizardButton.
inline constexpr int kWizardNext = 1;
inline constexpr int kWizardPressFinish = 2;
inline constexpr int kWizardFinish = 4;

// Wizard buttons (PSM_SETWIZBUTTONS flags): Next enabled; Finish shown in Next's place.
inline constexpr int PSWIZB_NEXT = 2;
inline constexpr int PSWIZB_FINISH = 4;

class CModeFullSheet : public QDialog, public RunModeWindow {
 public:
  // How long the sheet waits after a Yes to "close the application" before it answers.
  static constexpr std::chrono::milliseconds kCloseAnswerDelay{200};

  // Made on the update process's thread (the GUI thread that pumps it): `process` receives every
  // request, `task` is the current task.
  CModeFullSheet(TargetId process, int task);
  ~CModeFullSheet() override;

  // Shows the wizard modeless and makes the page of the task at creation active.
  bool Open() override;
  void OnWindowMessage(const ThreadMessage& message) override;

  // Called by the pages: kWizardNext, kWizardFinish; kWizardPressFinish presses Finish.
  int OnWizardButton(int kind);
  // The wizard buttons now (the sheet's own changes after a page switch).
  void SetWizardButtons(int flags);
  // The wizard buttons once the current handling is done (what a page posts).
  void PostWizardButtons(int flags);

  QPushButton* NextButton() const { return next_; }
  QPushButton* FinishButton() const { return finish_; }
  QPushButton* CancelButton() const { return cancel_; }
  QPushButton* BackButton() const { return back_; }
  CHyperlinkLabel* UpdaterLink() const { return link_; }
  CModeFullPage* ActivePage() const;
  int PageCount() const;
  int CurrentTask() const { return current_task_; }
  bool IsFinished() const { return finished_; }
  bool IsInstallDone() const { return install_done_; }

  CModeFullPropWelcome* WelcomePage() const { return welcome_; }
  CModeFullPropCheck* CheckPage() const { return check_; }
  CModeFullPropHtmlMessage* HtmlMessagePage() const { return html_; }
  CModeFullPropLicense* LicensePage() const { return license_; }
  CModeFullPropSelectUpdate* SelectUpdatePage() const { return select_; }
  CModeFullPropDownload* DownloadPage() const { return download_; }
  CModeFullPropInstall* InstallPage() const { return install_; }
  CModeFullPropFinish* FinishPage() const { return finish_page_; }
  CModeFullPropRollback* RollbackPage() const { return rollback_; }

  // Shortens the pause after a Yes to "close the application" (tests).
  void SetCloseAnswerDelayForTests(std::chrono::milliseconds delay) { close_delay_ = delay; }

 protected:
  bool event(QEvent* event) override;            // a button's new text: PlaceButtons
  void reject() override;                        // Escape: the Cancel button
  void closeEvent(QCloseEvent* event) override;  // the close box: the Close command
  void paintEvent(QPaintEvent* event) override;

 private:
  void OnTaskStart(int task);
  void OnTaskComplete(int task);
  void OnError(int code, const ThreadMessage& message);
  void OnQuestion(int id, const ThreadMessage& message);
  void OnRegisterWarning(int kind, const ThreadMessage& message);
  // Widens the buttons to their texts and places them from the right margin.
  void PlaceButtons();
  void ConfirmCancel();
  void LockForcedUpdate();
  void SetActivePage(CModeFullPage* page);
  void PostToProcess(std::uint32_t message, std::int64_t wparam, std::int64_t lparam) const;
  void PostThreadAction(int action, std::int64_t lparam = 0) const;

  TargetId process_;
  int task_at_creation_;
  int current_task_;
  bool finished_ = false;
  bool install_done_ = false;
  std::chrono::milliseconds close_delay_ = kCloseAnswerDelay;
  QPixmap header_;

  QStackedWidget* stack_ = nullptr;
  QFrame* header_divider_ = nullptr;
  QFrame* bottom_divider_ = nullptr;
  QPushButton* back_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* finish_ = nullptr;
  QPushButton* cancel_ = nullptr;
  CHyperlinkLabel* link_ = nullptr;

  CModeFullPropWelcome* welcome_ = nullptr;
  CModeFullPropCheck* check_ = nullptr;
  CModeFullPropHtmlMessage* html_ = nullptr;
  CModeFullPropLicense* license_ = nullptr;
  CModeFullPropSelectUpdate* select_ = nullptr;
  CModeFullPropDownload* download_ = nullptr;
  CModeFullPropInstall* install_ = nullptr;
  CModeFullPropFinish* finish_page_ = nullptr;
  CModeFullPropRollback* rollback_ = nullptr;
};

}  // namespace brelvo
