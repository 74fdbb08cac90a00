// The task thread that a process runs, and the threads it no longer waits for, which are joined
// before the process goes on to its end: no thread object is deleted while its thread runs. A
// thread that does not end within the bound of a wait is left running (left_threads.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "updater/core/message_thread.h"
#include "updater/process/task_maker.h"

namespace brelvo {

class TaskThreads {
 public:
  TaskThreads() = default;
  // JoinAll within the task bound of GetThreadEndWaits().
  ~TaskThreads();

  // Makes and starts the task's thread, then posts it WMU_SET_OWNER with `owner` and
  // WMU_THREAD_ACTION THREAD_START; it becomes the current thread. False when it can't be made
  // or started. A current thread from before is forgotten first.
  bool Start(const TaskThreadMaker& make, int task, TargetId owner);

  // The current task thread, or null.
  MessageThread* Current() const { return current_.get(); }
  // The task number of the current thread.
  int CurrentTask() const { return current_task_; }

  // Waits for the current thread's end in up to `rounds` rounds of `round`, calling
  // `before_round` before each, then forgets it, ended or not.
  void WaitInRounds(int rounds, std::chrono::milliseconds round,
                    const std::function<void()>& before_round = nullptr);
  // Waits up to `bound` for the current thread's end, then forgets it; false when it still runs
  // (it is kept until JoinAll). True without a current thread.
  bool WaitForEnd(std::chrono::milliseconds bound);
  // Leaves no current thread; one that still runs is kept until JoinAll.
  void Forget();
  // Posts WM_QUIT to every thread and waits, all together up to `bound`, for each to end; those
  // that ended are deleted, the others are left running. Returns the task numbers left running.
  std::vector<int> JoinAll(std::chrono::milliseconds bound);

  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

 private:
  struct Kept {
    int task;
    std::unique_ptr<MessageThread> thread;
  };

  std::unique_ptr<MessageThread> current_;
  int current_task_ = 0;
  std::vector<Kept> forgotten_;
};

}  // namespace brelvo
