// Threads that did not end within the time their owner waits for them. Their objects are kept to
// the end of the process, never deleted: deleting one would wait for it without limit, and a
// std::thread destroyed while it runs ends the process. A program that has left threads running
// ends through EndProcessLeavingThreads once its log is closed.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "updater/core/message_thread.h"

namespace brelvo {

// How long a task waits for its sub-threads (the install steps) after it asked them to end. A
// step can be inside a program that a "run" action waits for, which no message reaches.
inline constexpr std::chrono::milliseconds kStepEndWait{60000};
// How long the update process waits for a task thread that it asked to end (a cancel, the next
// step after an error) and for the threads still there when the run ends. Longer than
// kStepEndWait, so that a task whose step outstays its bound has ended by itself first.
inline constexpr std::chrono::milliseconds kTaskEndWait{90000};

struct ThreadEndWaits {
  std::chrono::milliseconds step = kStepEndWait;
  std::chrono::milliseconds task = kTaskEndWait;
};

// The waits in force: the constants above, or, with BRELVO_STEP_END_WAIT_MS=<ms> in the
// environment, a shorter step wait (never a longer one) and a task wait of the same ratio to it.
ThreadEndWaits GetThreadEndWaits();
// Shortens the waits (tests).
void SetThreadEndWaitsForTests(ThreadEndWaits waits);

// Waits for `thread` to end until `deadline` (a thread never started counts as ended); true when
// it has ended.
bool WaitForEndUntil(MessageThread& thread, std::chrono::steady_clock::time_point deadline);

// Keeps `thread`, which still runs, to the end of the process; `name` says what it was. Any
// thread may call it.
void LeaveThreadRunning(std::unique_ptr<MessageThread> thread, std::string name);

// The names of the threads left running, in the order they were left.
std::vector<std::string> ThreadsLeftRunning();

// Ends the process with `code` at once: the standard streams are flushed, nothing is joined or
// destroyed. Close the log first.
[[noreturn]] void EndProcessLeavingThreads(int code);

}  // namespace brelvo
