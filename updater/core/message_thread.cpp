/*
 * Runs a message loop on a thread of its own (Start), on the calling thread (Run), or in slices
 * driven by an outside event loop (BeginPumped, then DispatchPending). All three go through
 * InitInstance, Dispatch for each message and, at the end, Finish, which unregisters the id and
 * wakes waiters. The started, suspended and ended flags are shared between threads under
 * state_mu_; the quit flag and dispatch depth belong to the loop's thread.
 */
#include "updater/core/message_thread.h"

#include <exception>
#include <system_error>

#include "updater/core/log.h"

namespace brelvo {

namespace internal {
void SetCurrentThreadTarget(TargetId id);
}  // namespace internal

MessageThread::MessageThread()
    : queue_(std::make_shared<MessageQueue>()), id_(RegisterThreadQueue(queue_)) {}

MessageThread::~MessageThread() {
  // A suspended loop takes no messages and would not reach the WM_QUIT below, so the join would
  // hang.
  Resume();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      PostQuit();
      thread_.join();
    }
  }
  UnregisterTarget(id_);
}

bool MessageThread::Post(std::uint32_t message, std::int64_t wparam, std::int64_t lparam,
                         std::any data) const {
  return PostThreadMessage(id_, message, wparam, lparam, std::move(data));
}

void MessageThread::PostQuit(int exit_code) const { Post(WM_QUIT, exit_code); }

bool MessageThread::Start() {
  {
    std::lock_guard lock(state_mu_);
    // Tested and set under one lock, so of two simultaneous calls just one makes a thread.
    if (started_) return false;
    started_ = true;
  }
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    CLog::GetInstance().WriteException(e);
    std::lock_guard lock(state_mu_);
    // No loop will run Finish now, so the end is recorded here; otherwise Wait would block for
    // ever.
    ended_ = true;
    state_cv_.notify_all();
    return false;
  }
  return true;
}

int MessageThread::Run() {
  {
    std::lock_guard lock(state_mu_);
    started_ = true;
  }
  // Comes before InitInstance so that windows created there register with this thread.
  internal::SetCurrentThreadTarget(id_);
  running_ = true;
  if (InitInstance()) {
    for (;;) {
      WaitWhileSuspended();
      // One message at a time: what it carries goes once it has been handled.
      ThreadMessage message;
      queue_->Take(&message);
      // The window test matters: a window message with the same number is dispatched like any
      // other.
      if (message.message == WM_QUIT && message.window == 0) break;
      Dispatch(message);
    }
  }
  return Finish();
}

bool MessageThread::BeginPumped() {
  {
    std::lock_guard lock(state_mu_);
    started_ = true;
  }
  internal::SetCurrentThreadTarget(id_);
  running_ = true;
  if (InitInstance()) return true;
  // Makes later DispatchPending calls return false without running Finish twice.
  quit_taken_ = true;
  Finish();
  return false;
}

bool MessageThread::DispatchPending() {
  if (quit_taken_) return false;
  if (dispatch_depth_ > 0) return true;
  for (;;) {
    {
      std::lock_guard lock(state_mu_);
      // Still alive, so true; the message that Resume posts triggers the wake hook and gets the
      // pump going again.
      if (suspended_) return true;
    }
    ThreadMessage message;
    if (!queue_->TryTake(&message)) return true;
    if (message.message == WM_QUIT && message.window == 0) {
      quit_taken_ = true;
      Finish();
      return false;
    }
    Dispatch(message);
  }
}

bool MessageThread::Wait(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(state_mu_);
  auto done = [this] { return ended_ || !started_; };
  if (timeout) {
    if (!state_cv_.wait_for(lock, *timeout, done)) return false;
  } else {
    state_cv_.wait(lock, done);
  }
  return true;
}

void MessageThread::Suspend() {
  std::lock_guard lock(state_mu_);
  suspended_ = true;
}

void MessageThread::Resume() {
  {
    std::lock_guard lock(state_mu_);
    if (!suspended_) return;
    suspended_ = false;
  }
  state_cv_.notify_all();
  // A pumped thread learns of the resume like of a post.
  Post(0);
}

void MessageThread::Dispatch(const ThreadMessage& message) {
  // Resume posts message 0 for its wake-up effect; it does not reach OnMessage.
  if (message.message == 0 && message.window == 0) return;  // a wake-up only
  ++dispatch_depth_;
  try {
    if (message.window != 0) {
      if (MessageWindow* window = FindWindow(message.window)) window->OnWindowMessage(message);
    } else {
      OnMessage(message);
    }
  } catch (const std::exception& e) {
    // A handler's exception is logged and the loop goes on with the next message.
    CLog::GetInstance().WriteException(e);
  }
  --dispatch_depth_;
}

void MessageThread::WaitWhileSuspended() {
  std::unique_lock lock(state_mu_);
  state_cv_.wait(lock, [this] { return !suspended_; });
}

int MessageThread::Finish() {
  int code = 0;
  try {
    // Runs while the id is still registered, so ExitInstance can still post to this thread, though
    // nothing takes those messages any more. If it throws, the exit code is 0.
    code = ExitInstance();
  } catch (const std::exception& e) {
    CLog::GetInstance().WriteException(e);
  }
  exit_code_ = code;
  UnregisterTarget(id_);
  internal::SetCurrentThreadTarget(0);
  running_ = false;
  {
    std::lock_guard lock(state_mu_);
    // Set last, so whoever Wait releases finds the exit code stored and posts refused.
    ended_ = true;
  }
  state_cv_.notify_all();
  return code;
}

}  // namespace brelvo
