// The table of requests waiting for their replies, by message number.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "pkg/xnet/errors.h"
#include "pkg/xnet/message.h"

namespace pos::xnet {

// How a request ends: its reply (an error reply has Err set) or the transport's error. Called
// once, on the link's I/O thread or on the thread that closes the session.
using ReplyFunc = std::function<void(Result<MessagePtr>)>;

// One waiting request's slot: holds at most one reply. A request on its own thread waits on the
// slot's own lock and condition variable, so a delivery wakes that request and nobody else, and
// the table's lock is never held while a waiter wakes; a request with a callback gets it called.
struct WaitSlot {
  std::atomic<bool> ready{false};  // a reply, a close or a cancellation came
  std::mutex mu;
  // Guarded by mu.
  MessagePtr reply;
  bool closed = false;    // the session closed
  bool canceled = false;  // the caller's context ended (Wake)
  // A request on its own thread may be asked, while it waits, to write what the send queue
  // holds (HandOff); it takes that turn before it returns.
  bool helps = true;        // it still waits and takes turns
  bool write_turn = false;  // asked to write, not yet begun
  std::condition_variable cv;
  // Set for a request that ends through a callback, which must be answered by `due`. Neither
  // changes after the slot is in the table.
  ReplyFunc done;
  Context::Clock::time_point due;
};

// Delivery never blocks and never fails; a reply for a number without a slot, or for a slot that
// holds one already, is dropped. The table is split by message number into a few parts with a
// lock each, so that concurrent requests seldom meet on one lock.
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
  // Waits until the slot holds a reply, is closed or woken, or `until` passed; gives the reply
  // (none without one) and whether the slot was closed. With `spin`, and when no other waiter
  // does, it first looks for a short while without sleeping: a quick reply then costs no
  // wake-up.
  // When `write_turn` comes back set, the waiter was asked to write (HandOff) and must do so and
  // then wait again; otherwise it has left and takes no further turns.
  std::pair<MessagePtr, bool> Wait(WaitSlot& slot, Context::Clock::time_point until,
                                   bool& write_turn, bool spin);
  // Asks the waiter of `slot` to write; false when it no longer waits or has its answer.
  static bool HandOff(WaitSlot& slot);
  // Ends the wait of `slot` without a reply (its caller's context ended).
  static void Wake(WaitSlot& slot);
  // Closes every slot (their requests fail with SessionClosedErr) and empties the table.
  void CloseAll();

 private:
  static constexpr size_t kParts = 16;
  struct Part {
    mutable std::mutex mu;
    std::unordered_map<uint64_t, std::shared_ptr<WaitSlot>> slots;  // guarded by mu
  };
  Part& PartOf(uint64_t id) { return parts_[id % kParts]; }
  const Part& PartOf(uint64_t id) const { return parts_[id % kParts]; }

  std::array<Part, kParts> parts_;
  std::atomic<int> spinning_{0};
};

}  // namespace pos::xnet
