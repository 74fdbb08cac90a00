// A bounded, closable queue between tasks, in the manner of a buffered channel. Senders either
// wait for room (Send), give up at once (TrySend) or, as an event loop that must never wait,
// park one value and are told to go on once a receiver has made room (SendOrPark).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "pkg/base/context.h"

namespace pos {

template <class T>
class Channel {
 public:
  // `capacity` values fit before the channel is full; a capacity of 0 is taken as 1. `spin`: how
  // long Recv keeps looking for a value before it sleeps. A receiver that answers a stream of
  // values stays on its core across the short gaps between them instead of paying a wake-up each
  // (on a busy machine, a wait for a core); none by default.
  explicit Channel(size_t capacity, std::chrono::microseconds spin = {})
      : capacity_(capacity == 0 ? 1 : capacity), spin_(spin) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Blocks while full. Gives false when the channel is closed or `ctx` ended first.
  [[nodiscard]] bool Send(T value, const Context& ctx = Context::Background()) {
    uint64_t hook = Hook(ctx);
    bool ok = false;
    {
      std::unique_lock lk(mu_);
      ++senders_;
      send_cv_.wait(lk,
                    [&] { return closed_ || q_.size() < capacity_ || (hook != 0 && ctx.Done()); });
      --senders_;
      ok = !closed_ && q_.size() < capacity_;
      if (ok) PushLocked(std::move(value));
    }
    Unhook(ctx, hook);
    if (ok) recv_cv_.notify_one();
    return ok;
  }

  // Gives false at once when full or closed.
  [[nodiscard]] bool TrySend(T value) {
    {
      std::lock_guard lk(mu_);
      if (closed_ || q_.size() >= capacity_) return false;
      PushLocked(std::move(value));
    }
    recv_cv_.notify_one();
    return true;
  }

  // The side of a producer that must never wait. False when the channel is full: `value` is then
  // parked and `resume` runs (on a receiver's thread) once it has moved into the channel; the
  // producer sends nothing meanwhile. A closed channel drops `value` (true). Without `wake`, a
  // sleeping receiver goes on sleeping until Wake (or a later send that wakes), so that a producer
  // can let a run of values cost one wake-up.
  [[nodiscard]] bool SendOrPark(T value, std::function<void()> resume, bool wake = true) {
    {
      std::lock_guard lk(mu_);
      if (closed_) return true;
      if (q_.size() >= capacity_) {
        parked_.emplace(std::move(value));
        resume_ = std::move(resume);
        return false;
      }
      PushLocked(std::move(value));
    }
    // After the lock is let go: a receiver that runs at once (on a busy machine it often takes
    // the producer's core) finds the lock free instead of sleeping on it again.
    if (wake) recv_cv_.notify_one();
    return true;
  }

  // Blocks until a value arrives; none when closed and drained, or when `ctx` ended first.
  std::optional<T> Recv(const Context& ctx = Context::Background()) {
    uint64_t hook = Hook(ctx);
    if (spin_.count() > 0) {
      auto until = std::chrono::steady_clock::now() + spin_;
      while (!ready_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
        CpuRelax();
      }
    }
    std::optional<T> out;
    std::function<void()> resume;
    bool room = false;
    {
      std::unique_lock lk(mu_);
      recv_cv_.wait(lk, [&] { return !q_.empty() || closed_ || (hook != 0 && ctx.Done()); });
      room = TakeLocked(out, resume);
    }
    Unhook(ctx, hook);
    Taken(room, resume);
    return out;
  }

  // Like Recv, but gives none when nothing arrived within `limit`.
  std::optional<T> RecvFor(Context::Clock::duration limit) {
    std::optional<T> out;
    std::function<void()> resume;
    bool room = false;
    {
      std::unique_lock lk(mu_);
      recv_cv_.wait_for(lk, limit, [&] { return closed_ || !q_.empty(); });
      room = TakeLocked(out, resume);
    }
    Taken(room, resume);
    return out;
  }

  std::optional<T> TryRecv() { return RecvFor(Context::Clock::duration::zero()); }

  // Wakes every sleeping receiver (after SendOrPark without `wake`).
  void Wake() { recv_cv_.notify_all(); }

  // Wakes every waiter and drops a parked value; values already queued can still be received.
  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    ready_ = true;
    parked_.reset();
    resume_ = nullptr;
    recv_cv_.notify_all();
    send_cv_.notify_all();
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
  static void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  // Wakes the waiters when `ctx` ends; 0 for a context that cannot end.
  uint64_t Hook(const Context& ctx) {
    if (!ctx.Cancellable()) return 0;
    // The callback takes mu_, so that no wake-up is lost between a waiter's check and its sleep.
    return ctx.OnDone([this] {
      std::lock_guard lk(mu_);
      recv_cv_.notify_all();
      send_cv_.notify_all();
    });
  }
  static void Unhook(const Context& ctx, uint64_t hook) {
    if (hook != 0) ctx.RemoveOnDone(hook);
  }

  void PushLocked(T value) {
    q_.push_back(std::move(value));
    ready_ = true;
  }

  // With mu_ held: moves the front value into `out`, and a parked value into its place (whose
  // producer is to be resumed). True when that made room for a waiting sender.
  bool TakeLocked(std::optional<T>& out, std::function<void()>& resume) {
    if (q_.empty()) return false;
    out = std::move(q_.front());
    q_.pop_front();
    bool room = true;
    if (parked_) {
      q_.push_back(std::move(*parked_));
      parked_.reset();
      resume = std::move(resume_);
      resume_ = nullptr;
      room = false;
    }
    ready_ = !q_.empty() || closed_;
    return room && senders_ > 0;
  }

  // After a value was taken, without mu_.
  void Taken(bool room, std::function<void()>& resume) {
    if (room) send_cv_.notify_one();
    if (resume) resume();
  }

  const size_t capacity_;
  const std::chrono::microseconds spin_;
  mutable std::mutex mu_;
  std::condition_variable recv_cv_;  // receivers wait here
  std::condition_variable send_cv_;  // senders wait here for room
  std::deque<T> q_;                  // guarded by mu_
  std::optional<T> parked_;          // guarded by mu_
  std::function<void()> resume_;     // guarded by mu_
  size_t senders_ = 0;               // guarded by mu_; senders waiting for room
  bool closed_ = false;              // guarded by mu_
  std::atomic<bool> ready_{false};   // written under mu_: a value is queued or the channel closed
};

}  // namespace pos
