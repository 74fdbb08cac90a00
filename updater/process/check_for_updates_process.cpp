/*
 * Runs the version check as a chain of messages that the process posts to itself. InitInstance
 * reports TASK_INIT as complete, OnTaskComplete answers with a request for TASK_CHECKVERSION, and
 * StartTask starts the thread for it. That thread's completion or error sets result_ and ends the
 * process, and ExitInstance returns result_ as the exit code.
 */
#include "updater/process/check_for_updates_process.h"

#include <utility>

#include "updater/core/left_threads.h"
#include "updater/core/thread_messages.h"
#include "updater/process/process_model.h"

namespace brelvo {

CCheckForUpdatesProcess::CCheckForUpdatesProcess(TaskThreadMaker make_task)
    : make_task_(std::move(make_task)) {}

CCheckForUpdatesProcess::~CCheckForUpdatesProcess() = default;

bool CCheckForUpdatesProcess::InitInstance() {
  current_task_ = TASK_INIT;
  // Failure is the answer until a message says otherwise, so the paths that quit early need not
  // set it.
  result_ = kCheckFailed;
  if (!process_model::ReadInstalledSections()) {
    PostQuit();  // what is installed is not known: no answer but a failure
    return true;
  }
  process_model::ConfigureTransfers(ThreadId());
  Post(WMU_TASK_COMPLETE, TASK_INIT, 0);
  return true;
}

void CCheckForUpdatesProcess::OnMessage(const ThreadMessage& m) {
  switch (m.message) {
    case WMU_TASK_COMPLETE:
      OnTaskComplete(static_cast<int>(m.wparam));
      break;
    case WMU_THREAD_ACTION:
      OnThreadMessage(m.wparam, m.lparam);
      break;
    case WMU_ERROR:
      OnError(static_cast<int>(m.wparam));
      break;
    case WMU_QUESTION:
      break;  // nobody answers: the version check asks none
    case WMU_QUESTION_ANSWER:
      if (MessageThread* task = tasks_.Current()) {
        task->Post(WMU_QUESTION_ANSWER, m.wparam, m.lparam, m.data);
      }
      break;
    default:
      break;
  }
}

int CCheckForUpdatesProcess::ExitInstance() {
  // The task threads get their time to end before the run's model is cleared.
  tasks_.JoinAll(GetThreadEndWaits().task);
  process_model::ClearRun();
  return result_;
}

void CCheckForUpdatesProcess::OnTaskComplete(int task) {
  tasks_.WaitInRounds(kWaitRounds, kWaitRound);
  if (task == TASK_INIT) {
    Post(WMU_THREAD_ACTION, THREAD_STARTTASK, TASK_CHECKVERSION);
  } else if (task == TASK_CHECKVERSION) {
    // Completion alone means that a new version exists; finding none arrives as ERROR_NONEWVERSION
    // in OnError.
    result_ = kCheckNewVersion;
    PostQuit();
  }
}

void CCheckForUpdatesProcess::OnThreadMessage(std::int64_t action, std::int64_t lparam) {
  if (action == THREAD_STARTNEXTTASK) {
    StartTask(TASK_NEXTTASK);
  } else if (action == THREAD_STARTTASK && lparam < TASK_HTMLMESSAGE) {
    StartTask(static_cast<int>(lparam));
  }
}

void CCheckForUpdatesProcess::OnError(int code) {
  result_ = code == ERROR_NONEWVERSION ? kCheckNoNewVersion : kCheckFailed;
  PostQuit();
}

void CCheckForUpdatesProcess::StartTask(int task) {
  // After TASK_CHECKVERSION this gives TASK_HTMLMESSAGE, which is recorded but starts no thread.
  if (task == TASK_NEXTTASK) task = NextTaskNumber(current_task_);
  current_task_ = task;
  if (task != TASK_CHECKVERSION) return;
  if (!tasks_.Start(make_task_, task, ThreadId())) PostQuit();
}

}  // namespace brelvo
