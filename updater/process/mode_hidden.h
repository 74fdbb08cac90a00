// The window of run mode "hidden": never shown, it drives the run to its end without asking
// anything. Every question is answered Yes (a repeated close-application question at most once a
// second, and No once it has come for CloseQuestionPacer's limit), every error leads to the
// roll-back (no new version to the end), every completed task is followed by the next one. Asked
// for a dialog (a run of mode "full" that an event switched to hidden), it shows none: the
// application is ended without asking, proxy credentials are not given.
#pragma once

#include <chrono>
#include <utility>

#include "updater/core/close_question_pacer.h"
#include "updater/core/run_mode_window.h"

namespace brelvo {

class CModeHidden : public RunModeWindow {
 public:
  // The pause before the window reacts to a completion, and the further pause after a download.
  static constexpr std::chrono::milliseconds kCompletionWait{250};
  static constexpr std::chrono::milliseconds kDownloadWait{1000};

  explicit CModeHidden(const RunModeContext& context,
                       std::chrono::milliseconds completion_wait = kCompletionWait,
                       std::chrono::milliseconds download_wait = kDownloadWait);

  // Posts WMU_TASK_START with the task at creation to itself.
  bool Open() override;
  void OnWindowMessage(const ThreadMessage& message) override;

  int GetCurrentTask() const { return current_task_; }

 private:
  void OnTaskStart(int task);
  void OnTaskComplete(int task);
  void OnError(int code);
  void OnQuestion(const ThreadMessage& message);
  void OnPrompt(const ThreadMessage& message) const;
  void PostAction(int action, int task = 0) const;

  TargetId process_;
  int task_at_creation_;
  int current_task_;
  std::chrono::milliseconds completion_wait_;
  std::chrono::milliseconds download_wait_;
  CloseQuestionPacer close_pacer_;
};

// The pauses of the hidden mode: kCompletionWait and kDownloadWait, each shortened to at most
// BRELVO_HIDDEN_WAIT_MS milliseconds when that is set (never lengthened; tests of the whole
// program set it).
std::pair<std::chrono::milliseconds, std::chrono::milliseconds> HiddenModeWaits();

// The maker of CModeHidden, the window of "hidden" (with the given pauses).
RunModeWindowFactory HiddenModeWindow(
    std::chrono::milliseconds completion_wait = CModeHidden::kCompletionWait,
    std::chrono::milliseconds download_wait = CModeHidden::kDownloadWait);

}  // namespace brelvo
