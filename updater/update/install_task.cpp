/*
 * Runs an installation as a chain of messages. OnStart either asks about the running application
 * or starts step 0; each step's completion then ends that sub-thread and starts the next.
 * Meanwhile OnTaskMessage relays errors and questions up and answers down, and folds the steps'
 * progress into an item and a total percentage. After step 2 the version is recorded before the
 * journal is discarded, and completion is posted only when no step reported an error.
 */
#include "updater/update/install_task.h"

#include "updater/core/functions.h"
#include "updater/core/left_threads.h"
#include "updater/core/log.h"
#include "updater/core/paths.h"
#include "updater/core/prompt.h"
#include "updater/core/settings.h"
#include "updater/core/thread_messages.h"
#include "updater/update/copier_extract.h"
#include "updater/update/file_actions.h"
#include "updater/update/install_journal_file.h"
#include "updater/update/install_version.h"
#include "updater/update/update_info.h"

namespace brelvo {

// Stops the thread while steps_ and the overrides still exist; a base class destructor would run
// after they are gone.
CInstall::~CInstall() { StopThread(); }

void CInstall::ExtractQuillet() {
  std::string path = CPaths::GetInstance().GetOsTempRoot() + kCopierFileName;
  CLog& log = CLog::GetInstance();
  log.WriteFormat("CInstall::ExtractQuillet:{}", path);
  if (!WriteCopierProgram(path)) log.WriteLine("CInstall::ExtractQuillet: cannot write " + path);
}

bool CInstall::InitInstance() {
  steps_[0] = std::make_unique<CInstallFiles>();
  steps_[1] = std::make_unique<CInstallIni>();
  steps_[2] = std::make_unique<CInstallRegistry>(registry_);
  // Steps are destroyed as they complete, but MergeProgress needs the sum of all three weights to
  // the end, so the weights are copied here.
  for (int i = 0; i < 3; ++i) totals_[i] = steps_[i]->TotalWeight();
  for (auto& step : steps_) step->Start();
  if (CUpdateInfo::GetInstance().GetSelfUpdate()) ExtractQuillet();
  // Makes this thread the owner of the steps, so what they post arrives in OnTaskMessage and not
  // at the update process.
  for (auto& step : steps_) step->Post(WMU_SET_OWNER, static_cast<std::int64_t>(ThreadId()));
  return true;
}

void CInstall::OnStart() {
  const CSettings& settings = CSettings::GetInstance();
  if (CUpdateInfo::GetInstance().GetCloseApplication() != CLOSEAPPLICATION_FALSE &&
      CFunctions::GetInstance().IsApplicationRunning(settings.GetAppLocation())) {
    PostToOwner(WMU_QUESTION, QUESTION_CLOSEAPPLICATION, 0, settings.GetAppName());
    return;
  }
  StartStep(0);
}

void CInstall::OnCloseAnswer(bool yes) {
  if (!yes) {
    FailClose();
    return;
  }
  if (CUpdateInfo::GetInstance().GetCloseApplication() == CLOSEAPPLICATION_USER) {
    Post(WMU_THREAD_ACTION, THREAD_START);  // asks again while the application still runs
    return;
  }
  // The close-application dialog is the owner's window's to show; this thread waits for it.
  const CSettings& settings = CSettings::GetInstance();
  PostedCloseApplicationPrompt dialog(GetOwner());
  if (CFunctions::GetInstance().CloseApplication(settings.GetAppName(), settings.GetAppLocation(),
                                                 &dialog)) {
    StartStep(0);
  } else {
    FailClose();
  }
}

void CInstall::FailClose() {
  PostToOwner(WMU_ERROR, ERROR_CLOSEAPP, 0, CSettings::GetInstance().GetAppName());
  // The question comes before step 0 is started, so the task can end at once here instead of
  // waiting for a rollback decision as after a step's error.
  EndThread();
}

void CInstall::OnTaskMessage(const ThreadMessage& m) {
  switch (m.message) {
    case WMU_QUESTION_ANSWER:
      // Only the close question belongs to this task; any other answer falls through to the steps.
      if (m.wparam == QUESTION_CLOSEAPPLICATION) {
        OnCloseAnswer(m.lparam == ANSWER_YES);
        break;
      }
      [[fallthrough]];
    case WMU_REGISTER_WARNING_ANSWER:
      for (auto& step : steps_) {
        if (step) step->Post(m.message, m.wparam, m.lparam, m.data);
      }
      break;
    case WMU_QUESTION:
      PostToOwner(m.message, m.wparam, m.lparam, m.data);
      break;
    case WMU_REGISTER_WARNING:
    case WMU_ERROR:
      // The text sent on is current_, not the step's own payload, so a step has to report its item
      // before its error for the message to name the right one.
      if (m.message == WMU_ERROR) error_reported_ = true;
      // lParam carries the bytes needed of ERROR_NODISKSPACE, else 0.
      PostToOwner(m.message, m.wparam, m.lparam, current_);
      break;
    case WMU_INSTALL_PROGRESS:
      if (const auto* progress = m.Data<InstallProgress>()) MergeProgress(*progress);
      break;
    case WMU_INSTALL_STEP_COMPLETE:
      StepComplete(static_cast<int>(m.wparam));
      break;
    default:
      break;
  }
}

void CInstall::StartStep(int step) {
  step_ = step;
  // A step's done count begins at 0, so the mark is reset with it, while accumulated_ carries over
  // from the earlier steps.
  last_done_ = 0;
  steps_[step]->Post(WMU_INSTALL_STEP_START);
}

void CInstall::StepComplete(int step) {
  // A null slot means this completion was already handled; without the check a repeated message
  // would start the next step twice.
  if (step < 0 || step > 2 || !steps_[step]) return;
  steps_[step].reset();  // WM_QUIT and a wait for its end
  if (step < 2) {
    StartStep(step + 1);
    return;
  }
  if (error_reported_) {
    CLog::GetInstance().WriteLine(
        "CInstall: an error was reported, the installation is not whole: it waits for the "
        "rollback");
    return;
  }
  // The installation is whole once it is on the disk with its version: only then the saved
  // journal goes. A failed write, flush or removal is an installation error: the files and the
  // earlier version come back by the rollback.
  int error = RecordNewVersion();
  if (error == 0 && !DiscardInstallJournal()) error = ERROR_WRITEFILE;
  if (error != 0) {
    PostToOwner(WMU_ERROR, error, 0, current_);
    return;
  }
  ReapStartedPrograms();
  if (file_percent_.Take(100)) PostToOwner(WMU_FILE_PROGRESS, 100, 0, current_);
  if (total_percent_.Take(100)) PostToOwner(WMU_TOTAL_PROGRESS, 100);
  PostToOwner(WMU_TASK_COMPLETE, TASK_INSTALL);
  EndThread();
}

void CInstall::MergeProgress(const InstallProgress& r) {
  std::int64_t total = 0;
  for (int i = 0; i < 3; ++i) total += totals_[i];
  current_ = r.text;
  // Done is a running count within the step, so only its growth is added: reports of 4 and then 10
  // add 4 and 6. With weights 10, 5 and 5, a done of 5 in step 1 gives 15 of 20.
  if (r.done > last_done_) {
    accumulated_ += r.done - last_done_;
    last_done_ = r.done;
  }
  int action = ProgressPercent(r.units, r.weight, 0);
  int whole = ProgressPercent(accumulated_, total, 0);
  if (file_percent_.Take(action)) PostToOwner(WMU_FILE_PROGRESS, action, 0, current_);
  if (total_percent_.Take(whole)) PostToOwner(WMU_TOTAL_PROGRESS, whole);
}

void CInstall::EndSubThreads() {
  // A step inside a program that a "run" action waits for takes no message until the program
  // ends: it is waited for within a bound and then left running.
  static constexpr const char* kStepNames[] = {"CInstallFiles", "CInstallIni", "CInstallRegistry"};
  // All steps are told to quit before the first wait, so they wind down side by side and share one
  // deadline instead of each adding a full wait.
  for (auto& step : steps_) {
    if (step) step->PostQuit();
  }
  const auto deadline = std::chrono::steady_clock::now() + GetThreadEndWaits().step;
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    if (!steps_[i]) continue;
    if (WaitForEndUntil(*steps_[i], deadline)) {
      steps_[i].reset();
      continue;
    }
    CLog::GetInstance().WriteLine(std::string("CInstall::ExitInstance -> ") + kStepNames[i] +
                                  " still running, the installation ends without it");
    // Ownership is handed over because destroying the step here would wait for its thread without
    // the deadline.
    LeaveThreadRunning(std::move(steps_[i]), kStepNames[i]);
  }
}

int CInstall::ExitInstance() {
  EndSubThreads();
  return 0;
}

}  // namespace brelvo
