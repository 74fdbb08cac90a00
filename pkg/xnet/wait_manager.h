// The table of requests waiting for their replies, by message number.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "pkg/context.h"
#include "pkg/error.h"
#include "pkg/xnet/errors.h"
#include "pkg/xnet/message.h"

namespace pos::xnet {

// How a request ends: its reply (an error reply has Err set) or the transport's error. Called
// once, on the link's I/O thread or on the thread that closes the session.
using ReplyFunc = std::function<void(Result<MessagePtr>)>;

// One waiting request's slot: holds at most one reply. A request on its own thread waits on the
// slot's own condition variable (nobody else is woken); a request with a callback gets it called.
struct WaitSlot {
  std::atomic<bool> ready{false};  // a reply, a close or a cancellation came
  // Guarded by the table's lock.
  MessagePtr reply;
  bool closed = false;    // the session closed
  bool canceled = false;  // the caller's context ended
  std::condition_variable cv;
  // Set for a request that ends through a callback, which must be answered by `due`.
  ReplyFunc done;
  Context::Clock::time_point due;
};

// Delivery never blocks and never fails; a reply for a number without a slot, or for a slot that
// holds one already, is dropped.
class waitManager {
 public:
  // A slot for a request that waits on its own thread (Wait).
  std::shared_ptr<WaitSlot> Add(uint64_t id);
  // A slot whose request ends through `done`, due by `due`.
  void AddCallback(uint64_t id, ReplyFunc done, Context::Clock::time_point due);
  void Remove(uint64_t id);
  // Hands `reply` to the slot of its number: wakes its waiter, or removes the slot and calls its
  // callback on this thread.
  void Deliver(const MessagePtr& reply);
  std::shared_ptr<WaitSlot> Get(uint64_t id) const;
  // Removes the callback slot `id` into `out`; false when there is none.
  bool Take(uint64_t id, std::shared_ptr<WaitSlot>& out);
  // The callback slots due by `now`; `next` gets the earliest later due time (max when none).
  std::vector<uint64_t> Due(Context::Clock::time_point now, Context::Clock::time_point& next) const;
  // Waits until the slot holds a reply, is closed or canceled, or `until` passed; gives the
  // reply (none without one) and whether the slot was closed. One waiter at a time first looks
  // for a short while without sleeping: a quick reply then costs no wake-up.
  std::pair<MessagePtr, bool> Wait(WaitSlot& slot, Context::Clock::time_point until);
  // Ends the wait of `slot` (its caller's context ended).
  void Wake(WaitSlot& slot);
  // Closes every slot (their requests fail with SessionClosedErr) and empties the table.
  void CloseAll();

 private:
  mutable std::mutex mu_;
  std::map<uint64_t, std::shared_ptr<WaitSlot>> slots_;  // guarded by mu_
  std::atomic<int> spinning_{0};
};

}  // namespace pos::xnet
