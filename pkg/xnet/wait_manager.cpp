/*
 * Pairs replies with the requests that wait for them, by message number. A request gets its slot
 * from Add and blocks in Wait, or leaves a callback through AddCallback; Deliver, Take or CloseAll
 * then finds the slot. A part's lock guards its map and a slot's lock guards the outcome, and no
 * function here holds both at once. Callbacks run with neither held, so they may call back into
 * the table.
 */
#include "pkg/xnet/wait_manager.h"

#include <algorithm>
#include <utility>

namespace pos::xnet {

std::shared_ptr<WaitSlot> waitManager::Add(uint64_t id) {
  auto slot = std::make_shared<WaitSlot>();
  Part& p = PartOf(id);
  std::lock_guard lk(p.mu);
  p.slots[id] = slot;
  return slot;
}

void waitManager::AddCallback(uint64_t id, ReplyFunc done, Context::Clock::time_point due) {
  // Filled before it enters the table: Deliver, Take and Due read `done` and `due` without the
  // slot's lock.
  auto slot = std::make_shared<WaitSlot>();
  slot->done = std::move(done);
  slot->due = due;
  Part& p = PartOf(id);
  std::lock_guard lk(p.mu);
  p.slots[id] = std::move(slot);
}

void waitManager::Remove(uint64_t id) {
  Part& p = PartOf(id);
  std::lock_guard lk(p.mu);
  p.slots.erase(id);
}

void waitManager::Deliver(const MessagePtr& reply) {
  std::shared_ptr<WaitSlot> slot;
  {
    Part& p = PartOf(reply->MsgID);
    std::lock_guard lk(p.mu);
    auto it = p.slots.find(reply->MsgID);
    if (it == p.slots.end()) return;
    slot = it->second;
    // Erasing under the part's lock settles who ends a callback request: whoever comes second
    // finds no slot. A waiter's slot stays in the table until Remove or CloseAll.
    if (slot->done) p.slots.erase(it);
  }
  if (slot->done) return slot->done(reply);
  {
    std::lock_guard lk(slot->mu);
    // The first outcome stands: a second reply, or one after the close, changes nothing.
    if (slot->reply || slot->closed) return;
    slot->reply = reply;
    slot->ready.store(true, std::memory_order_release);
  }
  // Outside the lock, so the waiter does not wake only to wait for it; `slot` is ours till here.
  slot->cv.notify_one();
}

std::shared_ptr<WaitSlot> waitManager::Get(uint64_t id) const {
  const Part& p = PartOf(id);
  std::lock_guard lk(p.mu);
  auto it = p.slots.find(id);
  return it == p.slots.end() ? nullptr : it->second;
}

bool waitManager::Take(uint64_t id, std::shared_ptr<WaitSlot>& out) {
  Part& p = PartOf(id);
  std::lock_guard lk(p.mu);
  auto it = p.slots.find(id);
  // A waiter's slot is refused and stays where it is.
  if (it == p.slots.end() || !it->second->done) return false;
  out = std::move(it->second);
  p.slots.erase(it);
  return true;
}

// With `now` at 100 and due times 90, 100, 130 and 120, the first two are returned and `next` is
// 120. A request may be answered before the caller acts on its number; Take then returns false.
std::vector<uint64_t> waitManager::Due(Context::Clock::time_point now,
                                       Context::Clock::time_point& next) const {
  std::vector<uint64_t> due;
  next = Context::Clock::time_point::max();
  for (const Part& p : parts_) {
    std::lock_guard lk(p.mu);
    for (const auto& [id, slot] : p.slots) {
      if (!slot->done) continue;
      if (slot->due <= now) {
        due.push_back(id);
      } else if (slot->due < next) {
        next = slot->due;
      }
    }
  }
  // In the order the requests were made.
  std::sort(due.begin(), due.end());
  return due;
}

// How long a waiter looks before it sleeps: about one quick round trip on the loopback.
constexpr std::chrono::microseconds kSpin{50};

std::pair<MessagePtr, bool> waitManager::Wait(WaitSlot& slot, Context::Clock::time_point until,
                                              bool& write_turn, bool spin) {
  // Each waiter counts itself, even with `spin` false, so the decrement below is unconditional
  // too.
  if (spinning_.fetch_add(1, std::memory_order_relaxed) == 0 && spin) {
    auto end = std::min(until, Context::Clock::now() + kSpin);
    for (int i = 0; !slot.ready.load(std::memory_order_acquire); ++i) {
      // The clock is read every 64th round, beginning with the first, so an `until` already past
      // ends the spin at once.
      if ((i & 63) == 0 && Context::Clock::now() >= end) break;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
  spinning_.fetch_sub(1, std::memory_order_relaxed);
  // `ready` only cuts the spin short; the outcome is read under the lock. The condition is tested
  // before sleeping, so an outcome already there costs no sleep.
  std::unique_lock lk(slot.mu);
  slot.cv.wait_until(lk, until,
                     [&] { return slot.reply || slot.closed || slot.canceled || slot.write_turn; });
  write_turn = std::exchange(slot.write_turn, false);
  // Cleared under the slot's lock, so HandOff cannot give a turn to a waiter that has left.
  if (!write_turn) slot.helps = false;
  return {slot.reply, slot.closed};
}

bool waitManager::HandOff(WaitSlot& slot) {
  {
    std::lock_guard lk(slot.mu);
    if (!slot.helps || slot.write_turn || slot.reply || slot.closed || slot.canceled) return false;
    slot.write_turn = true;
    slot.ready.store(true, std::memory_order_release);
  }
  slot.cv.notify_one();
  return true;
}

void waitManager::Wake(WaitSlot& slot) {
  {
    std::lock_guard lk(slot.mu);
    // Never reset, so later waits on this slot return at once too. Wait's result alone does not
    // tell this from a timeout.
    slot.canceled = true;
    slot.ready.store(true, std::memory_order_release);
  }
  slot.cv.notify_one();
}

void waitManager::CloseAll() {
  std::vector<std::shared_ptr<WaitSlot>> slots;
  for (Part& p : parts_) {
    std::lock_guard lk(p.mu);
    // Slots are only collected here; their callbacks run after the part's lock is released.
    for (auto& [id, slot] : p.slots) slots.push_back(std::move(slot));
    p.slots.clear();
  }
  for (auto& s : slots) {
    if (s->done) {
      s->done(Fail(SessionClosedErr));
      continue;
    }
    {
      std::lock_guard lk(s->mu);
      s->closed = true;
      s->ready.store(true, std::memory_order_release);
    }
    s->cv.notify_one();
  }
}

}  // namespace pos::xnet
