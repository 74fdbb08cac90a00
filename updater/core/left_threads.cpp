#include "updater/core/left_threads.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/env_duration.h"

namespace brelvo {

namespace {

// The waits, with BRELVO_STEP_END_WAIT_MS=<ms> making the step's shorter (never longer); the
// task's wait keeps its ratio to it.
ThreadEndWaits WaitsFromEnvironment() {
  ThreadEndWaits waits;
  waits.step = platform::ShortenedByEnv("BRELVO_STEP_END_WAIT_MS", kStepEndWait,
                                        std::chrono::milliseconds(1));
  waits.task = waits.step * kTaskEndWait.count() / kStepEndWait.count();
  return waits;
}

struct LeftThreads {
  std::mutex mu;
  ThreadEndWaits waits = WaitsFromEnvironment();     // guarded by mu
  std::vector<std::unique_ptr<MessageThread>> kept;  // guarded by mu
  std::vector<std::string> names;                    // guarded by mu
};

// Never destroyed: the threads it keeps may still run while the process ends.
LeftThreads& Left() {
  static LeftThreads* left = new LeftThreads();
  return *left;
}

}  // namespace

ThreadEndWaits GetThreadEndWaits() {
  std::lock_guard lock(Left().mu);
  return Left().waits;
}

void SetThreadEndWaitsForTests(ThreadEndWaits waits) {
  std::lock_guard lock(Left().mu);
  Left().waits = waits;
}

bool WaitForEndUntil(MessageThread& thread, std::chrono::steady_clock::time_point deadline) {
  const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return thread.Wait(std::max(rest, std::chrono::milliseconds(0)));
}

void LeaveThreadRunning(std::unique_ptr<MessageThread> thread, std::string name) {
  if (!thread) return;
  std::lock_guard lock(Left().mu);
  Left().kept.push_back(std::move(thread));
  Left().names.push_back(std::move(name));
}

std::vector<std::string> ThreadsLeftRunning() {
  std::lock_guard lock(Left().mu);
  return Left().names;
}

void EndProcessLeavingThreads(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace brelvo
