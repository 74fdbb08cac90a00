// A bounded queue between an event loop that produces and tasks that consume. The producer never
// waits: when the queue is full it parks one value and stops producing, and is told to go on once
// a consumer has made room.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "pkg/base/context.h"

namespace pos {

template <class T>
class ParkingQueue {
 public:
  // `spin`: how long Recv keeps looking for a value before it sleeps. A consumer that answers a
  // stream of values stays on its core across the short gaps between them instead of paying a
  // wake-up each (on a busy machine, a wait for a core); none by default.
  explicit ParkingQueue(size_t capacity, std::chrono::microseconds spin = {})
      : cap_(capacity == 0 ? 1 : capacity), spin_(spin) {}
  ParkingQueue(const ParkingQueue&) = delete;
  ParkingQueue& operator=(const ParkingQueue&) = delete;

  // The next value; none once the queue is closed and drained, or when `ctx` ended first.
  std::optional<T> Recv(const Context& ctx = Context::Background()) {
    std::function<void()> resume;
    std::optional<T> out;
    uint64_t hook = 0;
    if (ctx.Cancellable()) {
      hook = ctx.OnDone([this] {
        std::lock_guard l(mu_);
        cv_.notify_all();
      });
    }
    if (spin_.count() > 0) {
      auto until = std::chrono::steady_clock::now() + spin_;
      while (!ready_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
        CpuRelax();
      }
    }
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return !q_.empty() || closed_ || (hook != 0 && ctx.Done()); });
      if (!q_.empty()) {
        out = std::move(q_.front());
        q_.pop_front();
        if (parked_) {
          q_.push_back(std::move(*parked_));
          parked_.reset();
          resume = std::move(resume_);
          resume_ = nullptr;
        }
        ready_ = !q_.empty() || closed_;
      }
    }
    if (hook != 0) ctx.RemoveOnDone(hook);
    if (resume) resume();
    return out;
  }

  // Producer side. False when the queue is full: `v` is then parked and `resume` runs (on a
  // consumer's thread) once it has moved into the queue. A closed queue drops `v`. Without
  // `wake`, a sleeping consumer goes on sleeping until Wake (or a later put with `wake`), so that
  // a producer can let a run of values cost one wake-up.
  bool TryPut(T v, std::function<void()> resume, bool wake = true) {
    {
      std::lock_guard lk(mu_);
      if (closed_) return true;
      if (q_.size() >= cap_) {
        parked_.emplace(std::move(v));
        resume_ = std::move(resume);
        return false;
      }
      q_.push_back(std::move(v));
      ready_ = true;
    }
    // After the lock is let go: a consumer that runs at once (on a busy machine it often takes
    // the producer's core) finds the lock free instead of sleeping on it again.
    if (wake) cv_.notify_one();
    return true;
  }

  // Wakes every sleeping consumer (after puts without `wake`).
  void Wake() { cv_.notify_all(); }

  // Wakes every consumer; values already queued can still be received.
  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    ready_ = true;
    parked_.reset();
    resume_ = nullptr;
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
  static void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  const size_t cap_;
  const std::chrono::microseconds spin_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> q_;                 // guarded by mu_
  std::optional<T> parked_;         // guarded by mu_
  std::function<void()> resume_;    // guarded by mu_
  bool closed_ = false;             // guarded by mu_
  std::atomic<bool> ready_{false};  // written under mu_: a value is queued or the queue closed
};

}  // namespace pos
