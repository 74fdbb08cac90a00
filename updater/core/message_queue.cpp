/*
 * Routes posted messages to per-thread queues. A post looks its target id up in one process-wide
 * table, which yields the queue and, for a window, the window object; the message then goes to the
 * back of that queue, marked with the window's id if there is one. Windows have no queue of their
 * own but share their thread's, which keeps both kinds of message in one order. The table and each
 * queue have separate locks, and a post releases the first before it takes the second.
 */
#include "updater/core/message_queue.h"

#include <thread>
#include <unordered_map>
#include <utility>

namespace brelvo {

namespace {

struct Target {
  std::shared_ptr<MessageQueue> queue;
  MessageWindow* window = nullptr;  // set for windows
};

class TargetTable {
 public:
  static TargetTable& Get() {
    static TargetTable* table = new TargetTable();  // lives to the end; threads may post at exit
    return *table;
  }

  TargetId Add(Target target) {
    std::lock_guard lock(mu_);
    // Counting up before use makes the first id 1, so 0 stays free to mean no target, and a
    // removed id is not handed out again.
    TargetId id = ++last_;
    targets_.emplace(id, std::move(target));
    return id;
  }

  void Remove(TargetId id) {
    std::lock_guard lock(mu_);
    targets_.erase(id);
  }

  // Returns a copy, whose shared pointer keeps the queue alive after the lock is released even if
  // another thread removes the target meanwhile.
  std::optional<Target> Find(TargetId id) {
    std::lock_guard lock(mu_);
    auto it = targets_.find(id);
    if (it == targets_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mu_;
  TargetId last_ = 0;                             // guarded by mu_
  std::unordered_map<TargetId, Target> targets_;  // guarded by mu_
};

thread_local TargetId current_thread_target = 0;

}  // namespace

namespace internal {
void SetCurrentThreadTarget(TargetId id) { current_thread_target = id; }
}  // namespace internal

const std::string& ThreadMessage::Text() const {
  static const std::string empty;
  const auto* text = Data<std::string>();
  return text ? *text : empty;
}

void MessageQueue::Post(ThreadMessage message) {
  {
    std::lock_guard lock(mu_);
    messages_.push_back(std::move(message));
    // Counted under the lock together with the push, so a reader holding mu_ sees the queue and
    // the count agree. The release pairs with the acquire load in Take's spin.
    posted_.fetch_add(1, std::memory_order_release);
  }
  cv_.notify_one();
  // Called after the lock is released, so a hook may use this queue without deadlock.
  if (wake_) wake_();
}

bool MessageQueue::Take(ThreadMessage* out, std::optional<std::chrono::milliseconds> timeout) {
  if (spin_.count() > 0 && !timeout) {
    bool empty;
    std::size_t seen;
    {
      std::lock_guard lock(mu_);
      empty = messages_.empty();
      // Read under the same lock as `empty`: a later post must change the count, so the spin below
      // cannot overlook it.
      seen = posted_.load(std::memory_order_relaxed);
    }
    if (empty) {
      const auto until = std::chrono::steady_clock::now() + spin_;
      while (posted_.load(std::memory_order_acquire) == seen &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
    }
  }
  // The spin is only a way to avoid sleeping; whether a message is there is decided here, under
  // the lock.
  std::unique_lock lock(mu_);
  auto ready = [this] { return !messages_.empty(); };
  if (timeout) {
    if (!cv_.wait_for(lock, *timeout, ready)) return false;
  } else {
    cv_.wait(lock, ready);
  }
  *out = std::move(messages_.front());
  messages_.pop_front();
  return true;
}

bool MessageQueue::TryTake(ThreadMessage* out) {
  std::lock_guard lock(mu_);
  if (messages_.empty()) return false;
  *out = std::move(messages_.front());
  messages_.pop_front();
  return true;
}

std::optional<ThreadMessage> MessageQueue::TakeFirst(const MessageTest& take,
                                                     const MessageTest& stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
      // `stop` is asked first, so it wins when both tests accept a message. With 5, 9 queued, a
      // stop on 5 and a take on 9 give none, and both stay.
      if (stop(*it)) return std::nullopt;
      if (take(*it)) {
        ThreadMessage taken = std::move(*it);
        messages_.erase(it);
        return taken;
      }
    }
    const std::size_t seen = posted_.load(std::memory_order_relaxed);
    // Waits for a new post, not for a non-empty queue: rejected messages stay queued and would
    // make that condition true at once, turning the loop into a busy one.
    cv_.wait(lock, [&] { return posted_.load(std::memory_order_relaxed) != seen; });
  }
}

std::size_t MessageQueue::Size() const {
  std::lock_guard lock(mu_);
  return messages_.size();
}

void MessageQueue::SetWakeHook(std::function<void()> hook) { wake_ = std::move(hook); }

TargetId RegisterThreadQueue(std::shared_ptr<MessageQueue> queue) {
  return TargetTable::Get().Add(Target{std::move(queue), nullptr});
}

TargetId RegisterWindow(TargetId thread, MessageWindow* window) {
  auto owner = TargetTable::Get().Find(thread);
  // A window cannot own another window; that and an unknown thread both give 0.
  if (!owner || owner->window) return 0;
  return TargetTable::Get().Add(Target{owner->queue, window});
}

std::shared_ptr<MessageQueue> FindThreadQueue(TargetId thread) {
  auto target = TargetTable::Get().Find(thread);
  if (!target || target->window != nullptr) return nullptr;
  return target->queue;
}

void UnregisterTarget(TargetId id) {
  if (id != 0) TargetTable::Get().Remove(id);
}

MessageWindow* FindWindow(TargetId window) {
  auto target = TargetTable::Get().Find(window);
  return target ? target->window : nullptr;
}

bool PostThreadMessage(TargetId target, std::uint32_t message, std::int64_t wparam,
                       std::int64_t lparam, std::any data) {
  if (target == 0) return false;
  auto found = TargetTable::Get().Find(target);
  if (!found) return false;
  // True from here on means queued, not handled: the loop may still quit before it reaches the
  // message.
  found->queue->Post(
      ThreadMessage{message, wparam, lparam, std::move(data), found->window ? target : 0});
  return true;
}

bool PostWindowMessage(TargetId window, std::uint32_t message, std::int64_t wparam,
                       std::int64_t lparam, std::any data) {
  return PostThreadMessage(window, message, wparam, lparam, std::move(data));
}

TargetId CurrentThreadTarget() { return current_thread_target; }

// Registers before the derived class is built. That works because messages are dispatched on this
// same thread, so none arrives until the constructor has returned. On a thread without a message
// loop the id is 0.
MessageWindow::MessageWindow() : id_(RegisterWindow(CurrentThreadTarget(), this)) {}

// Messages still queued for this window are dropped at dispatch, when FindWindow no longer finds
// the id.
MessageWindow::~MessageWindow() { UnregisterTarget(id_); }

}  // namespace brelvo
