#include "pkg/xnet/wait_manager.h"

#include <algorithm>

namespace pos::xnet {

std::shared_ptr<WaitSlot> waitManager::Add(uint64_t id) {
  auto slot = std::make_shared<WaitSlot>();
  std::lock_guard lk(mu_);
  slots_[id] = slot;
  return slot;
}

void waitManager::AddCallback(uint64_t id, ReplyFunc done, Context::Clock::time_point due) {
  auto slot = std::make_shared<WaitSlot>();
  slot->done = std::move(done);
  slot->due = due;
  std::lock_guard lk(mu_);
  slots_[id] = std::move(slot);
}

void waitManager::Remove(uint64_t id) {
  std::lock_guard lk(mu_);
  slots_.erase(id);
}

void waitManager::Deliver(const MessagePtr& reply) {
  std::shared_ptr<WaitSlot> slot;
  {
    std::lock_guard lk(mu_);
    auto it = slots_.find(reply->MsgID);
    if (it == slots_.end()) return;
    slot = it->second;
    if (slot->done) {
      slots_.erase(it);
    } else {
      if (slot->reply || slot->closed) return;
      slot->reply = reply;
      slot->ready.store(true, std::memory_order_release);
      // Under the lock: the waiter may leave (and free nothing of ours) as soon as it is released.
      slot->cv.notify_one();
      return;
    }
  }
  slot->done(reply);
}

std::shared_ptr<WaitSlot> waitManager::Get(uint64_t id) const {
  std::lock_guard lk(mu_);
  auto it = slots_.find(id);
  return it == slots_.end() ? nullptr : it->second;
}

bool waitManager::Take(uint64_t id, std::shared_ptr<WaitSlot>& out) {
  std::lock_guard lk(mu_);
  auto it = slots_.find(id);
  if (it == slots_.end() || !it->second->done) return false;
  out = std::move(it->second);
  slots_.erase(it);
  return true;
}

std::vector<uint64_t> waitManager::Due(Context::Clock::time_point now,
                                       Context::Clock::time_point& next) const {
  std::vector<uint64_t> due;
  next = Context::Clock::time_point::max();
  std::lock_guard lk(mu_);
  for (const auto& [id, slot] : slots_) {
    if (!slot->done) continue;
    if (slot->due <= now) {
      due.push_back(id);
    } else if (slot->due < next) {
      next = slot->due;
    }
  }
  return due;
}

// How long a waiter looks before it sleeps: about one quick round trip on the loopback.
constexpr std::chrono::microseconds kSpin{50};

std::pair<MessagePtr, bool> waitManager::Wait(WaitSlot& slot, Context::Clock::time_point until) {
  if (spinning_.fetch_add(1, std::memory_order_relaxed) == 0) {
    auto end = std::min(until, Context::Clock::now() + kSpin);
    for (int i = 0; !slot.ready.load(std::memory_order_acquire); ++i) {
      if ((i & 63) == 0 && Context::Clock::now() >= end) break;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
  spinning_.fetch_sub(1, std::memory_order_relaxed);
  std::unique_lock lk(mu_);
  slot.cv.wait_until(lk, until, [&] { return slot.reply || slot.closed || slot.canceled; });
  return {slot.reply, slot.closed};
}

void waitManager::Wake(WaitSlot& slot) {
  std::lock_guard lk(mu_);
  slot.canceled = true;
  slot.ready.store(true, std::memory_order_release);
  slot.cv.notify_one();
}

void waitManager::CloseAll() {
  std::vector<std::shared_ptr<WaitSlot>> callbacks;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, slot] : slots_) {
      if (slot->done) {
        callbacks.push_back(std::move(slot));
      } else {
        slot->closed = true;
        slot->ready.store(true, std::memory_order_release);
        slot->cv.notify_one();
      }
    }
    slots_.clear();
  }
  for (auto& s : callbacks) s->done(Fail(SessionClosedErr));
}

}  // namespace pos::xnet
