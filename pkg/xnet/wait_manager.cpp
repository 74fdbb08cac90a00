#include "pkg/xnet/wait_manager.h"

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

std::pair<MessagePtr, bool> waitManager::Wait(WaitSlot& slot, Context::Clock::time_point until) {
  std::unique_lock lk(mu_);
  slot.cv.wait_until(lk, until, [&] { return slot.reply || slot.closed || slot.canceled; });
  return {slot.reply, slot.closed};
}

void waitManager::Wake(WaitSlot& slot) {
  std::lock_guard lk(mu_);
  slot.canceled = true;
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
        slot->cv.notify_one();
      }
    }
    slots_.clear();
  }
  for (auto& s : callbacks) s->done(Fail(SessionClosedErr));
}

}  // namespace pos::xnet
