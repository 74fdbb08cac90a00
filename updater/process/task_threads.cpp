/*
 * One current task thread runs at a time, and a thread given up on moves to a list instead of
 * being destroyed. Start fills the current slot, the waits empty it through Forget, and JoinAll
 * finally ends whatever is left in either place.
 */
#include "updater/process/task_threads.h"

#include <utility>

#include "updater/core/left_threads.h"
#include "updater/core/thread_messages.h"

namespace brelvo {

TaskThreads::~TaskThreads() { JoinAll(GetThreadEndWaits().task); }

bool TaskThreads::Start(const TaskThreadMaker& make, int task, TargetId owner) {
  Forget();
  std::unique_ptr<MessageThread> thread = make ? make(task) : nullptr;
  if (!thread || !thread->Start()) return false;
  // The owner goes first because the task posts its completion and errors there as soon as
  // THREAD_START sets it working.
  thread->Post(WMU_SET_OWNER, static_cast<std::int64_t>(owner), 0);
  thread->Post(WMU_THREAD_ACTION, THREAD_START, 0);
  current_ = std::move(thread);
  current_task_ = task;
  return true;
}

void TaskThreads::WaitInRounds(int rounds, std::chrono::milliseconds round,
                               const std::function<void()>& before_round) {
  if (!current_) return;
  for (int i = 0; i < rounds; ++i) {
    if (before_round) before_round();
    // Three rounds of 100 ms wait at most 300 ms, with before_round called up to three times.
    if (current_->Wait(round)) break;
  }
  Forget();
}

bool TaskThreads::WaitForEnd(std::chrono::milliseconds bound) {
  if (!current_) return true;
  const bool ended = current_->Wait(bound);
  Forget();
  return ended;
}

void TaskThreads::Forget() {
  if (!current_) return;
  // A zero wait only asks whether the thread has ended; just then may its object be deleted.
  if (current_->Wait(std::chrono::milliseconds(0))) {
    current_.reset();
  } else {
    forgotten_.push_back(Kept{current_task_, std::move(current_)});
  }
}

std::vector<int> TaskThreads::JoinAll(std::chrono::milliseconds bound) {
  if (current_) forgotten_.push_back(Kept{current_task_, std::move(current_)});
  for (Kept& kept : forgotten_) kept.thread->PostQuit();
  // One deadline serves all threads: with a bound of 5 s, a first thread that takes 3 s leaves 2 s
  // for the rest.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<int> left;
  for (Kept& kept : forgotten_) {
    if (WaitForEndUntil(*kept.thread, deadline)) continue;
    left.push_back(kept.task);
    LeaveThreadRunning(std::move(kept.thread), GetTaskName(kept.task));
  }
  forgotten_.clear();
  return left;
}

}  // namespace brelvo
