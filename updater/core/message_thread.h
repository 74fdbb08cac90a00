// The updater's worker-thread class: a thread with its own message queue and loop. Tasks, their
// sub-threads and workers, and the update process derive from it and handle posted messages one
// after another, so their own fields need no lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "updater/core/message_queue.h"

namespace brelvo {

// WM_QUIT ends a loop: the loop stops taking messages, ExitInstance runs and the thread ends.
// Its wParam is the exit code. Messages posted after it are never handled.
inline constexpr std::uint32_t WM_QUIT = 0x0012;

class MessageThread {
 public:
  // Makes and registers the queue: messages posted from now on are kept until the loop runs.
  MessageThread();

  // Ends the thread if it still runs (WM_QUIT, then a wait without limit). Must not run on the
  // thread itself. The object is never deleted by its own thread: its owner deletes it.
  virtual ~MessageThread();

  // The id to post to (see PostThreadMessage).
  TargetId ThreadId() const { return id_; }

  bool Post(std::uint32_t message, std::int64_t wparam = 0, std::int64_t lparam = 0,
            std::any data = {}) const;
  void PostQuit(int exit_code = 0) const;

  // Starts the thread: InitInstance, then the loop when it returned true, then ExitInstance.
  // False when the thread could not be made or was started before.
  bool Start();

  // Runs InitInstance, the loop and ExitInstance on the calling thread; the ExitInstance code.
  int Run();

  // Pumping by an outside event loop on the calling thread (the GUI thread): BeginPumped runs
  // InitInstance (false ends at once: ExitInstance has run); then DispatchPending handles the
  // queued messages until the queue is empty. It returns false once WM_QUIT was taken (ExitInstance
  // has then run). A call made while a handler of this thread runs (a modal dialog's loop inside a
  // handler) returns true at once and handles nothing: messages wait for the handler to return and
  // are then handled in order.
  bool BeginPumped();
  bool DispatchPending();

  // Called on the posting thread after each post to this thread or one of its windows; an outside
  // event loop uses it to schedule DispatchPending on its own thread. Set it before anyone posts.
  void SetWakeHook(std::function<void()> hook) { queue_->SetWakeHook(std::move(hook)); }

  // See MessageQueue::SetSpinWait: on the thread itself (InitInstance) or before it starts.
  void SetSpinWait(std::chrono::microseconds spin) { queue_->SetSpinWait(spin); }

  // Waits for the thread's end (started by Start); true when it has ended within `timeout` (for
  // ever without one) or was never started.
  bool Wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Whether Start, Run or BeginPumped was called.
  bool Started() const {
    std::lock_guard lock(state_mu_);
    return started_;
  }

  // Whether the loop runs (between InitInstance and the end of ExitInstance).
  bool IsRunning() const { return running_.load(); }

  // Cooperative pause: while suspended the loop takes no message; a handler that runs finishes.
  void Suspend();
  void Resume();

  // The code that ExitInstance returned, once the loop has ended.
  int ExitCode() const { return exit_code_.load(); }

  MessageThread(const MessageThread&) = delete;
  MessageThread& operator=(const MessageThread&) = delete;

 protected:
  // Runs on the thread before the loop. False ends the thread (ExitInstance still runs).
  virtual bool InitInstance() { return true; }
  // Handles one message posted to the thread (not to one of its windows).
  virtual void OnMessage(const ThreadMessage& message) = 0;
  // Runs on the thread after the loop; the thread's exit code.
  virtual int ExitInstance() { return 0; }

 private:
  void Dispatch(const ThreadMessage& message);
  void WaitWhileSuspended();
  int Finish();

  std::shared_ptr<MessageQueue> queue_;
  TargetId id_ = 0;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<int> exit_code_{0};
  bool quit_taken_ = false;  // used by the loop's thread only
  int dispatch_depth_ = 0;   // used by the loop's thread only

  mutable std::mutex state_mu_;
  std::condition_variable state_cv_;
  bool suspended_ = false;  // guarded by state_mu_
  bool ended_ = false;      // guarded by state_mu_
  bool started_ = false;    // guarded by state_mu_
};

}  // namespace brelvo
