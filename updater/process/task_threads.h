// The task thread that a process runs, and the threads it no longer waits for, which are joined
// before the process goes on to its end: no thread object is deleted while its thread runs.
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
  ~TaskThreads() { JoinAll(); }

  // Makes and starts the task's thread, then posts it WMU_SET_OWNER with `owner` and
  // WMU_THREAD_ACTION THREAD_START; it becomes the current thread. False when it can't be made
  // or started. A current thread from before is forgotten first.
  bool Start(const TaskThreadMaker& make, int task, TargetId owner);

  // The current task thread, or null.
  MessageThread* Current() const { return current_.get(); }

  // Waits for the current thread's end in up to `rounds` rounds of `round`, calling
  // `before_round` before each, then forgets it, ended or not.
  void WaitInRounds(int rounds, std::chrono::milliseconds round,
                    const std::function<void()>& before_round = nullptr);
  // Waits without limit for the current thread's end, then forgets it.
  void WaitForEnd();
  // Leaves no current thread; one that still runs is kept until JoinAll.
  void Forget();
  // Posts WM_QUIT to every thread, waits for each to end and deletes them.
  void JoinAll();

  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

 private:
  std::unique_ptr<MessageThread> current_;
  std::vector<std::unique_ptr<MessageThread>> forgotten_;
};

}  // namespace brelvo
