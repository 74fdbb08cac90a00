// Posted messages between the updater's threads and windows: one FIFO queue per thread, and a
// process-wide table that finds a thread or window by its id. Nobody waits for a reply; an answer
// is another posted message.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brelvo {

// Id of a message target: a thread or a window. 0 names nothing.
using TargetId = std::uint64_t;

// One posted message. A text or record that travels with it is owned by the message (`data`),
// so a receiver never reads a buffer that its sender has reused or freed.
struct ThreadMessage {
  std::uint32_t message = 0;
  std::int64_t wparam = 0;
  std::int64_t lparam = 0;
  std::any data;        // a std::string for texts; a std::shared_ptr<const T> for records
  TargetId window = 0;  // the window it was posted to; 0 for a thread message

  // The payload as T, or null when it holds something else (or nothing).
  template <typename T>
  const T* Data() const {
    return std::any_cast<T>(&data);
  }
  // The text that travels with the message; the empty text when it carries none.
  const std::string& Text() const;
};

// A thread's queue. Any thread may post; one thread takes. Messages come out in the order they
// were posted.
class MessageQueue {
 public:
  void Post(ThreadMessage message);

  // Takes the oldest message, waiting for one up to `timeout` (for ever without one). False when
  // the time ran out.
  bool Take(ThreadMessage* out, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // A Take without a time-out first watches for a message this long without sleeping, yielding
  // the processor to any other thread that is ready to run: for a thread that hands work back and
  // forth with another, where falling asleep and being woken costs more than the wait. Zero (the
  // default): it sleeps at once. Set it on the taking thread, or before that thread runs.
  void SetSpinWait(std::chrono::microseconds spin) { spin_ = spin; }

  // Takes the oldest message if there is one.
  bool TryTake(ThreadMessage* out);

  // Waits for the first queued message that `take` accepts and takes it out; the others stay
  // queued in their order. None, with nothing taken, once a message that `stop` accepts is queued
  // before it (that one stays queued too). For the thread that takes from this queue only.
  using MessageTest = std::function<bool(const ThreadMessage&)>;
  std::optional<ThreadMessage> TakeFirst(const MessageTest& take, const MessageTest& stop);

  std::size_t Size() const;

  // Called on the posting thread after each post, outside the queue's lock: lets an outside
  // event loop (the GUI's) drain the queue on its own thread. Set it before anyone posts.
  void SetWakeHook(std::function<void()> hook);
  // Whether an outside event loop drains the queue (a wake hook is set).
  bool IsPumped() const { return static_cast<bool>(wake_); }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ThreadMessage> messages_;  // guarded by mu_
  std::atomic<std::size_t> posted_{0};  // messages posted so far, read without the lock
  std::chrono::microseconds spin_{0};   // set once before use
  std::function<void()> wake_;          // set once before use
};

class MessageWindow;

// Registers a thread's queue; messages posted to the returned id go into it.
TargetId RegisterThreadQueue(std::shared_ptr<MessageQueue> queue);

// Registers a window that lives on `thread`: messages posted to the returned id go into that
// thread's queue marked with the window's id, and its loop hands them to `window`.
TargetId RegisterWindow(TargetId thread, MessageWindow* window);

// The queue of a thread (not of a window); null when there is no such thread.
std::shared_ptr<MessageQueue> FindThreadQueue(TargetId thread);

// Forgets a thread or window; later posts to it are dropped.
void UnregisterTarget(TargetId id);

// The window object of a window id, or null when it is gone. Only the window's own thread may use
// the pointer (windows are destroyed on their own thread).
MessageWindow* FindWindow(TargetId window);

// Posts to a thread or a window. False, and the message dropped, when no such target exists (it
// has ended, or the id is 0).
bool PostThreadMessage(TargetId target, std::uint32_t message, std::int64_t wparam = 0,
                       std::int64_t lparam = 0, std::any data = {});
bool PostWindowMessage(TargetId window, std::uint32_t message, std::int64_t wparam = 0,
                       std::int64_t lparam = 0, std::any data = {});

// The id of the message thread that runs on the calling thread (set by its loop or pump); 0 on
// any other thread.
TargetId CurrentThreadTarget();

// A target that receives posted messages on the thread that created it (the user interface's
// windows, the restore dialog). Create it on a message thread; destroy it on the same thread.
class MessageWindow {
 public:
  MessageWindow();
  virtual ~MessageWindow();

  TargetId WindowId() const { return id_; }

  // Handles one message posted to this window, on its thread.
  virtual void OnWindowMessage(const ThreadMessage& message) = 0;

  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

 private:
  TargetId id_ = 0;
};

}  // namespace brelvo
