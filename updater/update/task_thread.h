// The common frame of the updater's task threads (version check, download, install, rollback,
// restore) and of the install sub-threads: binding to an owner, the thread actions, posting to
// the owner, and the percent reporting that every task shares.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>

#include "updater/core/message_thread.h"

namespace brelvo {

// A message thread that reports to one owner, a thread or a window. The owner is set by
// WMU_SET_OWNER (wParam: the owner's TargetId) or by SetOwner; until then every post to the owner
// is dropped, never delivered elsewhere.
class COwnedThread : public MessageThread {
 public:
  // The owner's id; 0 until one is set.
  TargetId GetOwner() const { return owner_.load(); }
  // For threads that get their owner by a direct call (CBackUp). Call before the work starts.
  void SetOwner(TargetId owner) { owner_.store(owner); }

  // Ends the thread (WM_QUIT, then a wait without limit). The destructor of every concrete task
  // class calls it first, so the thread never runs handlers of an object being destroyed.
  void StopThread() {
    PostQuit();
    Wait();
  }

 protected:
  // Posts to the owner (a thread or a window). False, and nothing posted, while no owner is set
  // or when the owner has gone.
  bool PostToOwner(std::uint32_t message, std::int64_t wparam = 0, std::int64_t lparam = 0,
                   std::any data = {}) const;

  // Ends the thread: messages already queued are dropped unhandled, then ExitInstance runs. A
  // task that waits for a worker or an answer so stops waiting at once.
  void EndThread() {
    ending_ = true;
    PostQuit();
  }
  // Whether EndThread was called.
  bool Ending() const { return ending_; }

  // Every message other than WMU_SET_OWNER.
  virtual void OnThreadMessage(const ThreadMessage& message) = 0;

 private:
  void OnMessage(const ThreadMessage& message) final;

  std::atomic<TargetId> owner_{0};
  bool ending_ = false;  // used by the thread's own loop only
};

// A task thread of the update process (or of the restore dialog). WMU_THREAD_ACTION is handled
// here: THREAD_START runs OnStart each time it arrives; THREAD_FINISH and THREAD_CANCEL end the
// thread alike; THREAD_PAUSE suspends the thread's loop until its owner calls Resume() (a posted
// THREAD_RESUME_RUN cannot reach a suspended loop); other actions are ignored.
class CTaskThread : public COwnedThread {
 protected:
  // Begins (or begins again) the task's work.
  virtual void OnStart() = 0;
  // Every message other than WMU_SET_OWNER and WMU_THREAD_ACTION.
  virtual void OnTaskMessage(const ThreadMessage& /*message*/) {}

 private:
  void OnThreadMessage(const ThreadMessage& message) final;
};

// done x 100 / total in 64 bits, capped to 0..100; `when_empty` when total is 0 or less.
int ProgressPercent(std::int64_t done, std::int64_t total, int when_empty);

// Remembers the last percent posted of one kind, so that a value is posted only when it changes.
class PercentChange {
 public:
  // True (and the value remembered) when `percent` differs from the last one taken.
  bool Take(int percent) {
    if (percent == last_) return false;
    last_ = percent;
    return true;
  }
  void Reset() { last_ = -1; }

 private:
  int last_ = -1;
};

}  // namespace brelvo
