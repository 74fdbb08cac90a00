#include "updater/process/update_process.h"

#include <utility>

#include "platform/process.h"
#include "updater/core/constants.h"
#include "updater/core/left_threads.h"
#include "updater/core/log.h"
#include "updater/core/run_state.h"
#include "updater/core/settings.h"
#include "updater/core/thread_messages.h"
#include "updater/process/process_model.h"
#include "updater/update/download_placement.h"
#include "updater/update/install_journal_file.h"
#include "updater/update/part_files.h"
#include "updater/update/update_events.h"
#include "updater/update/update_info.h"

namespace brelvo {

namespace {

int AsInt(std::int64_t value) { return static_cast<int>(value); }

}  // namespace

CUpdateProcess::CUpdateProcess(platform::RegistryStore& registry, TaskThreadMaker make_task,
                               RunModeWindows windows, UpdaterDialogs* dialogs)
    : registry_(registry),
      make_task_(std::move(make_task)),
      windows_(std::move(windows)),
      dialogs_(dialogs != nullptr ? *dialogs : no_dialogs_) {}

CUpdateProcess::~CUpdateProcess() = default;

bool CUpdateProcess::InitInstance() {
  current_task_ = TASK_INIT;
  user_interface_.reset();
  finish_requested_ = install_done_ = cancelled_ = false;
  change_allowed_ = true;
  // An installation or a restore that a killed updater left half done has been undone by the
  // start-up (CUpdaterApp::RecoverInterruptedWork); when that could not be done whole, no new
  // installation starts over it in this run (StartInstallTask).
  // Parts of earlier runs' downloads that no run can resume any more, or that waited too long.
  TidyPartFiles(PartFolder());
  damaged_sections_.clear();
  if (auto read = process_model::ReadInstalledSections(); !read) damaged_sections_ = read.error();
  process_model::ConfigureTransfers(ThreadId());
  Post(WMU_TASK_COMPLETE, TASK_INIT, 0);
  return true;
}

void CUpdateProcess::OnMessage(const ThreadMessage& m) {
  switch (m.message) {
    case WMU_THREAD_ACTION:
      OnThreadMessage(m.wparam, m.lparam);
      break;
    case WMU_TASK_COMPLETE:
      OnTaskComplete(m);
      break;
    case WMU_ERROR:
      OnError(m);
      break;
    case WMU_REGISTER_WARNING:
      OnRegisterWarning(m);
      break;
    case WMU_REGISTER_WARNING_ANSWER:
      OnRegisterWarningAnswer(m);
      break;
    case WMU_QUESTION:
      OnQuestion(m);
      break;
    case WMU_QUESTION_ANSWER:
      OnQuestionAnswer(m);
      break;
    case WMU_STATUS:
    case WMU_FILE_PROGRESS:
    case WMU_TOTAL_PROGRESS:
      PostToUserInterface(m.message, m.wparam, m.lparam, m.data, true);
      break;
    case WMU_CHANGE_MODE:
      OnChangeMode(m);
      break;
    case WMU_PROXY_AUTHENTICATION:
    case WMU_CLOSE_APPLICATION:
      // The asker waits for the window's answer; without a window it gets No. A new window
      // after a mode change is not asked again.
      PostToUserInterface(m.message, m.wparam, m.lparam, m.data, false);
      break;
    case WMU_ABOUT:
      OnAbout();
      break;
    default:
      break;
  }
}

int CUpdateProcess::ExitInstance() {
  DestroyUserInterface();
  for (int task : tasks_.JoinAll(GetThreadEndWaits().task)) {
    Log().WriteLine("CUpdateProcess::ExitInstance -> " + GetTaskName(task) +
                    " still running, the run ends without it");
  }
  if (finish_requested_ && current_task_ != TASK_ROLLBACK) {
    HandleEvent(EVENT_ONCLOSE);
    // A close action of the event may have made a window; the run is over.
    DestroyUserInterface();
  }
  if (install_done_) {
    FinishUpdate();
  } else if (!step_left_running_ &&
             CUpdateInfo::GetInstance().GetCloseApplication() == CLOSEAPPLICATION_RESTART &&
             CRunState::GetInstance().GetApplicationClosed()) {
    RestartApplication();  // the installation was rolled back: the old release runs again
  }
  process_model::ClearRun();
  // Programs that the run started go on; those that have ended are reaped.
  for (pid_t pid : started_programs_) (void)platform::TryWait(pid);
  return 0;
}

// ---- tasks ----

void CUpdateProcess::StartTask(int task) {
  if (cancelled_ && task != TASK_ROLLBACK) return;
  EndWaitingTask();
  if (task == TASK_ROLLBACK && step_left_running_) {
    Log().WriteLine(
        "CUpdateProcess::StartTask -> a step of TASK_INSTALL still runs: no rollback beside it; "
        "the update ends unfinished, and the installation journal " +
        InstallJournalPath() + " stays for the next start, which rolls the installation back");
    PostQuit();
    return;
  }
  if (task == TASK_NEXTTASK) task = NextTaskNumber(current_task_);
  current_task_ = task;
  Log().WriteLine("CUpdateProcess::StartTask: " + GetTaskName(task));
  bool started = true;
  switch (task) {
    case TASK_CHECKVERSION:
      started = StartCheckVersionTask();
      break;
    case TASK_HTMLMESSAGE:
      StartPageTask(task, process_model::HasHtmlMessage(), EVENT_BEFOREHTMLMESSAGE);
      break;
    case TASK_LICENSE:
      StartPageTask(task, process_model::HasLicense(), EVENT_BEFORELICENSE);
      break;
    case TASK_SELECTUPDATE:
      StartPageTask(task, process_model::HasSections(), EVENT_BEFORESELECTUPDATE);
      break;
    case TASK_DOWNLOAD:
      started = StartDownloadTask();
      break;
    case TASK_INSTALL:
      started = StartInstallTask();
      break;
    case TASK_ROLLBACK:
      install_done_ = false;
      started = StartRollbackTask();
      break;
    default:
      break;
  }
  if (!started) PostQuit();
}

void CUpdateProcess::StartPageTask(int task, bool has_content, int before_event) {
  if (has_content) {
    HandleEvent(before_event);
    PostToUserInterface(WMU_TASK_START, task, 0, {}, true);
  } else {
    Post(WMU_TASK_COMPLETE, task, 0);
  }
}

bool CUpdateProcess::StartCheckVersionTask() {
  PostToUserInterface(WMU_TASK_START, TASK_CHECKVERSION, 0, {}, true);
  if (!damaged_sections_.empty()) {
    // What is installed is not known: no version check decides what is new over it, and no
    // finish work writes the file over. The error reaches the interface as a check's error does.
    Post(WMU_ERROR, ERROR_FILECORRUPT, 0, damaged_sections_);
    return true;
  }
  return StartTaskThread(TASK_CHECKVERSION);
}

bool CUpdateProcess::StartDownloadTask() {
  HandleEvent(EVENT_BEFOREDOWNLOAD);
  PostToUserInterface(WMU_TASK_START, TASK_DOWNLOAD, 0, {}, true);
  return StartTaskThread(TASK_DOWNLOAD);
}

bool CUpdateProcess::StartInstallTask() {
  if (const std::vector<std::string>& blocked = UnrecoveredFiles(); !blocked.empty()) {
    // Its backups would be overwritten and its journal started anew: the earlier release could
    // not come back any more. The error reaches the interface as any installation error does.
    Log().WriteLine(
        "CUpdateProcess::StartInstallTask -> an earlier installation is not rolled back whole (" +
        blocked.front() + " not restored): no new installation starts over it");
    PostToUserInterface(WMU_TASK_START, TASK_INSTALL, 0, {}, true);
    Post(WMU_ERROR, ERROR_WRITEFILE, 0, blocked.front());
    return true;
  }
  HandleEvent(EVENT_BEFOREINSTALL);
  PostToUserInterface(WMU_TASK_START, TASK_INSTALL, 0, {}, true);
  return StartTaskThread(TASK_INSTALL);
}

bool CUpdateProcess::StartRollbackTask() {
  HandleEvent(EVENT_BEFOREROLLBACK);
  PostToUserInterface(WMU_TASK_START, TASK_ROLLBACK, 0, {}, true);
  if (!process_model::RollbackEnabled() || finish_requested_) {
    Post(WMU_TOTAL_PROGRESS, 100, 0);
    Post(WMU_TASK_COMPLETE, TASK_ROLLBACK, 0);
    return true;
  }
  return StartTaskThread(TASK_ROLLBACK);
}

void CUpdateProcess::EndWaitingTask() {
  // A task that reported an error waits for a thread action; the next step must not run beside
  // it (a rollback over files it still holds) nor wait for it after its own completion.
  MessageThread* task = tasks_.Current();
  if (task == nullptr) return;
  Log().WriteLine("CUpdateProcess::StartTask -> end the waiting task");
  task->Post(WMU_THREAD_ACTION, THREAD_CANCEL, 0);
  WaitForTaskEnd("CUpdateProcess::StartTask");
}

bool CUpdateProcess::WaitForTaskEnd(std::string_view where) {
  const int task = tasks_.CurrentTask();
  const std::size_t left_before = ThreadsLeftRunning().size();
  const auto bound = GetThreadEndWaits().task;
  const bool ended = tasks_.WaitForEnd(bound);
  if (!ended) {
    Log().WriteFormat("{} -> {} still running after {} ms, the run goes on without it", where,
                      GetTaskName(task), bound.count());
  }
  const bool whole = ended && ThreadsLeftRunning().size() == left_before;
  if (!whole && task == TASK_INSTALL) step_left_running_ = true;
  return whole;
}

bool CUpdateProcess::StartTaskThread(int task) {
  if (tasks_.Start(make_task_, task, ThreadId())) return true;
  Log().WriteLine("CUpdateProcess::StartTask: no thread for " + GetTaskName(task));
  return false;
}

// ---- completions ----

void CUpdateProcess::OnTaskComplete(const ThreadMessage& m) {
  const int task = AsInt(m.wparam);
  if (cancelled_ && task != TASK_ROLLBACK) return;
  tasks_.WaitInRounds(kWaitRounds, wait_round_, [task] {
    Log().WriteLine("CUpdateProcess::OnTaskComplete - Waiting " + GetTaskName(task) + " ...");
  });
  auto done = [](int t) {
    Log().WriteLine("CUpdateProcess::OnTaskComplete: " + GetTaskName(t) + " DONE");
  };
  switch (task) {
    case TASK_INIT:
      done(task);
      ChangeUserInterface(CSettings::GetInstance().GetRunMode());
      if (!user_interface_) {
        Log().WriteLine("CUpdateProcess::OnTaskComplete: no user interface for run mode \"" +
                        CSettings::GetInstance().GetRunMode() + "\", update process ends");
        PostQuit();
        return;
      }
      break;
    case TASK_CHECKVERSION:
      done(task);
      HandleEvent(EVENT_ONNEWVERSION);
      break;
    case TASK_HTMLMESSAGE:
      done(task);
      HandleEvent(EVENT_AFTERHTMLMESSAGE);
      StartTask(TASK_NEXTTASK);
      break;
    case TASK_LICENSE:
      done(task);
      HandleEvent(EVENT_AFTERLICENSE);
      StartTask(TASK_NEXTTASK);
      break;
    case TASK_SELECTUPDATE:
      CheckSelectedSections();
      WaitForTaskEnd("CUpdateProcess::OnTaskComplete");
      done(task);
      HandleEvent(EVENT_AFTERSELECTUPDATE);
      StartTask(TASK_NEXTTASK);
      break;
    case TASK_DOWNLOAD:
      done(task);
      HandleEvent(EVENT_AFTERDOWNLOAD);
      break;
    case TASK_INSTALL:
      done(task);
      install_done_ = true;
      HandleEvent(EVENT_AFTERINSTALL);
      break;
    case TASK_ROLLBACK:
      done(task);
      install_done_ = false;
      HandleEvent(EVENT_AFTERROLLBACK);
      break;
    default:
      break;
  }
  PostToUserInterface(WMU_TASK_COMPLETE, m.wparam, m.lparam, m.data, true);
}

// ---- thread actions ----

void CUpdateProcess::OnThreadMessage(std::int64_t action, std::int64_t lparam) {
  Log().WriteLine("CUpdateProcess::OnThreadMessage -> wParam = " +
                  GetThreadActionName(AsInt(action)) + "; lParam = " + GetTaskName(AsInt(lparam)));
  switch (action) {
    case THREAD_START:
      break;
    case THREAD_PAUSE:
      // Nothing sends it; a process that paused itself could not receive the resume.
      Log().WriteLine("CUpdateProcess::OnThreadMessage -> pause update process");
      break;
    case THREAD_RESUME_RUN:
      Log().WriteLine("CUpdateProcess::OnThreadMessage -> resume update process");
      break;
    case THREAD_STARTNEXTTASK:
      Log().WriteLine("CUpdateProcess::OnThreadMessage -> start next task");
      StartTask(TASK_NEXTTASK);
      break;
    case THREAD_SKIPNEXTTASK:
      Log().WriteLine("CUpdateProcess::OnThreadMessage -> skip next task");
      current_task_ = NextTaskNumber(current_task_);
      break;
    case THREAD_FINISH:
      Log().WriteLine("CUpdateProcess::OnThreadMessage -> finish update process");
      finish_requested_ = true;
      PostQuit();
      break;
    case THREAD_CANCEL:
      Log().WriteLine("CUpdateProcess::OnThreadMessage -> cancel update process");
      if (install_done_) {
        // The installation completed before the cancel came (a confirmation box was open
        // meanwhile): a whole installation is never rolled back; the update finishes instead.
        Log().WriteLine(
            "CUpdateProcess::OnThreadMessage -> installation already complete, finish instead");
        finish_requested_ = true;
        PostQuit();
        break;
      }
      cancelled_ = true;
      if (MessageThread* task = tasks_.Current()) {
        task->Post(WMU_THREAD_ACTION, THREAD_CANCEL, 0);
        WaitForTaskEnd("CUpdateProcess::OnThreadMessage");
      }
      if (current_task_ < TASK_INSTALL) {
        PostQuit();
      } else {
        StartTask(TASK_ROLLBACK);
      }
      break;
    case THREAD_STARTTASK:
      Log().WriteLine("CUpdateProcess::OnThreadMessage -> start specific task");
      if (lparam > current_task_) StartTask(AsInt(lparam));
      break;
    default:
      break;
  }
}

// ---- errors, questions, warnings ----

void CUpdateProcess::OnError(const ThreadMessage& m) {
  const int code = AsInt(m.wparam);
  if (code == ERROR_NONEWVERSION) {
    Log().WriteLine(ErrorLogText(code, CSettings::GetInstance().GetAppName()));
    HandleEvent(EVENT_ONNONEWVERSION);
  } else if (std::string line = ErrorLogText(code, m.Text()); !line.empty()) {
    Log().WriteLine(line);
  }
  PostToUserInterface(WMU_ERROR, m.wparam, m.lparam, m.data, true);
}

void CUpdateProcess::OnQuestion(const ThreadMessage& m) {
  Log().WriteFormat("QUESTION_ID: {}", m.wparam);
  PostToUserInterface(WMU_QUESTION, m.wparam, m.lparam, m.data, true);
}

void CUpdateProcess::OnQuestionAnswer(const ThreadMessage& m) {
  Log().WriteFormat("QUESTIONANSWER_ID: question: {} -> answer: {}", m.wparam, m.lparam);
  if (MessageThread* task = tasks_.Current()) {
    task->Post(WMU_QUESTION_ANSWER, m.wparam, m.lparam, m.data);
  }
}

void CUpdateProcess::OnRegisterWarning(const ThreadMessage& m) {
  if (m.wparam == 0) Log().WriteLine("WARNING: file " + m.Text() + " not registered");
  PostToUserInterface(WMU_REGISTER_WARNING, m.wparam, m.lparam, m.data, true);
}

void CUpdateProcess::OnRegisterWarningAnswer(const ThreadMessage& m) {
  if (MessageThread* task = tasks_.Current()) {
    task->Post(WMU_REGISTER_WARNING_ANSWER, m.wparam, m.lparam, m.data);
  }
}

// ---- the user interface ----

void CUpdateProcess::OnChangeMode(const ThreadMessage& m) {
  const std::string mode = m.Text();
  // The window that stays after a failed change has already shown the last message.
  if (!ChangeUserInterface(mode)) return;
  PostToUserInterface(last_message_.message, last_message_.wparam, last_message_.lparam,
                      last_message_.data, false);
}

void CUpdateProcess::OnAbout() {
  MessageThread* task = tasks_.Current();
  if (task != nullptr) task->Suspend();
  Log().WriteLine("ABOUT: user wants to see about dialog");
  dialogs_.ShowAbout();
  Log().WriteLine("ABOUT: user closed about dialog");
  if (task != nullptr) task->Resume();
}

void CUpdateProcess::PostToUserInterface(std::uint32_t message, std::int64_t wparam,
                                         std::int64_t lparam, std::any data, bool remember) {
  if (!user_interface_ || message == 0) return;
  if (remember) last_message_ = LastMessage{message, wparam, lparam, data};
  PostWindowMessage(user_interface_->WindowId(), message, wparam, lparam, std::move(data));
}

bool CUpdateProcess::ChangeUserInterface(const std::string& mode) {
  if (!change_allowed_) {
    Log().WriteLine("CHANGING OF USER INTERFACE NOT ALLOWED");
    return false;
  }
  Log().WriteLine("START CHANGING USER INTERFACE");
  Log().WriteLine("  destroy existing user interface");
  std::string_view label;
  if (mode == kRunModeFull) {
    label = "FULL MODE";
  } else if (mode == kRunModeSilent || mode == kRunModeVerySilent) {
    label = "SILENT MODE";
  } else if (mode == kRunModeHidden) {
    label = "HIDDEN MODE";
  }
  bool changed = false;
  if (!label.empty()) {
    if (!windows_.Has(mode)) {
      // A window of the graphical interface in a run that has none: the current one stays.
      Log().WriteLine("  user interface " + mode + " is not available in this run");
    } else {
      Log().WriteLine("  create new user interface: " + std::string(label));
      // The new window is made and opened before the old one goes, so that a window that
      // cannot be made leaves the run with the one it has (and whoever moves it on).
      std::unique_ptr<RunModeWindow> window =
          windows_.Make(RunModeContext{ThreadId(), current_task_, mode});
      if (window && !window->Open()) window.reset();
      if (!window) {
        Log().WriteLine("  user interface " + mode + " could not be opened" +
                        (user_interface_ ? ", the current one stays" : ""));
      } else {
        DestroyUserInterface();
        user_interface_ = std::move(window);
        run_mode_ = mode;
        changed = true;
      }
    }
  }
  Log().WriteLine("END CHANGING USER INTERFACE");
  return changed;
}

void CUpdateProcess::DestroyUserInterface() { user_interface_.reset(); }

}  // namespace brelvo
