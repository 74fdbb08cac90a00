#include "updater/process/task_threads.h"

#include <utility>

#include "updater/core/thread_messages.h"

namespace brelvo {

bool TaskThreads::Start(const TaskThreadMaker& make, int task, TargetId owner) {
  Forget();
  std::unique_ptr<MessageThread> thread = make ? make(task) : nullptr;
  if (!thread || !thread->Start()) return false;
  thread->Post(WMU_SET_OWNER, static_cast<std::int64_t>(owner), 0);
  thread->Post(WMU_THREAD_ACTION, THREAD_START, 0);
  current_ = std::move(thread);
  return true;
}

void TaskThreads::WaitInRounds(int rounds, std::chrono::milliseconds round,
                               const std::function<void()>& before_round) {
  if (!current_) return;
  for (int i = 0; i < rounds; ++i) {
    if (before_round) before_round();
    if (current_->Wait(round)) break;
  }
  Forget();
}

void TaskThreads::WaitForEnd() {
  if (!current_) return;
  current_->Wait();
  Forget();
}

void TaskThreads::Forget() {
  if (!current_) return;
  if (current_->Wait(std::chrono::milliseconds(0))) {
    current_.reset();
  } else {
    forgotten_.push_back(std::move(current_));
  }
}

void TaskThreads::JoinAll() {
  if (current_) forgotten_.push_back(std::move(current_));
  for (auto& thread : forgotten_) {
    thread->PostQuit();
    thread->Wait();
  }
  forgotten_.clear();
}

}  // namespace brelvo
