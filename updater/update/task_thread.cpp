/*
 * Each message passes two filters before a task sees it: the first keeps the owner binding and
 * drops whatever comes after the end has begun, the second turns thread actions into calls on the
 * task.
 */
#include "updater/update/task_thread.h"

#include <algorithm>

#include "updater/core/thread_messages.h"

namespace brelvo {

bool COwnedThread::PostToOwner(std::uint32_t message, std::int64_t wparam, std::int64_t lparam,
                               std::any data) const {
  // One read, so the id tested is the id posted to.
  TargetId owner = owner_.load();
  if (owner == 0) return false;
  return PostThreadMessage(owner, message, wparam, lparam, std::move(data));
}

void COwnedThread::OnMessage(const ThreadMessage& message) {
  if (ending_) return;
  if (message.message == WMU_SET_OWNER) {
    owner_.store(static_cast<TargetId>(message.wparam));
    return;
  }
  OnThreadMessage(message);
}

void CTaskThread::OnThreadMessage(const ThreadMessage& message) {
  if (message.message != WMU_THREAD_ACTION) {
    OnTaskMessage(message);
    return;
  }
  switch (message.wparam) {
    case THREAD_START:
      OnStart();
      break;
    case THREAD_PAUSE:
      Suspend();
      break;
    case THREAD_RESUME_RUN:
      Resume();
      break;
    case THREAD_FINISH:
    case THREAD_CANCEL:
      EndThread();
      break;
    default:
      break;
  }
}

int ProgressPercent(std::int64_t done, std::int64_t total, int when_empty) {
  if (total <= 0) return when_empty;
  // Multiplying first keeps the fraction: 1 of 3 gives 100 / 3 = 33, where 1 / 3 would give 0.
  std::int64_t percent = done * 100 / total;
  return static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100));
}

}  // namespace brelvo
