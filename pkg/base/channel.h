// A bounded, closable queue between tasks, in the manner of a buffered channel.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "pkg/base/context.h"

namespace pos {

template <class T>
class Channel {
 public:
  // `capacity` values fit before Send blocks; a capacity of 0 is taken as 1.
  explicit Channel(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Blocks while full. Gives false when the channel is closed or `ctx` ended first.
  bool Send(T value, const Context& ctx = Context::Background()) {
    std::unique_lock lk(mu_);
    auto id = WakeOn(ctx);
    cv_.wait(lk, [&] { return closed_ || q_.size() < capacity_ || ctx.Done(); });
    bool ok = !closed_ && q_.size() < capacity_;
    if (ok) q_.push_back(std::move(value));
    lk.unlock();
    ctx.RemoveOnDone(id);
    if (ok) cv_.notify_all();
    return ok;
  }

  // Gives false at once when full or closed.
  bool TrySend(T value) {
    {
      std::lock_guard lk(mu_);
      if (closed_ || q_.size() >= capacity_) return false;
      q_.push_back(std::move(value));
    }
    cv_.notify_all();
    return true;
  }

  // Blocks until a value arrives; none when closed and drained, or when `ctx` ended first.
  std::optional<T> Recv(const Context& ctx = Context::Background()) {
    std::unique_lock lk(mu_);
    auto id = WakeOn(ctx);
    cv_.wait(lk, [&] { return closed_ || !q_.empty() || ctx.Done(); });
    std::optional<T> v;
    if (!q_.empty()) {
      v = std::move(q_.front());
      q_.pop_front();
    }
    lk.unlock();
    ctx.RemoveOnDone(id);
    if (v) cv_.notify_all();
    return v;
  }

  // Like Recv, but gives none when nothing arrived within `limit`.
  std::optional<T> RecvFor(Context::Clock::duration limit) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, limit, [&] { return closed_ || !q_.empty(); });
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    lk.unlock();
    cv_.notify_all();
    return v;
  }

  std::optional<T> TryRecv() { return RecvFor(Context::Clock::duration::zero()); }

  // Wakes every waiter; values already queued can still be received.
  void Close() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }

  size_t Size() const {
    std::lock_guard lk(mu_);
    return q_.size();
  }

 private:
  // Called with mu_ held; the callback takes mu_ so that no wake-up is lost.
  uint64_t WakeOn(const Context& ctx) {
    mu_.unlock();
    uint64_t id = ctx.OnDone([this] {
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
    mu_.lock();
    return id;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> q_;      // guarded by mu_
  bool closed_ = false;  // guarded by mu_
};

}  // namespace pos
