// The proxy link's state and the signal on which its changes are announced.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace pos::core::client {

// 0 no live link, 1 logged in, 2 ping answered, 3 ping answered with wx_connected above 1.
// Read and written atomically only (exchange on write).
inline std::atomic<int32_t> ProxyConnState{0};

// A condition variable with its own mutex and a change counter under that mutex, so that a
// waiter never misses a change that was signalled while it was busy.
class ConnStateSignal {
 public:
  // Counts one change and wakes every waiter.
  void Broadcast() {
    {
      std::lock_guard lk(mu_);
      ++changes_;
    }
    cv_.notify_all();
  }

  // The number of changes signalled so far.
  uint64_t Changes() const {
    std::lock_guard lk(mu_);
    return changes_;
  }

  // Waits until the count differs from `seen` (at once when it already does) or `stop` is
  // requested. On a change it sets `seen` to the count and runs `fn` with the lock held, so
  // that signals wait while `fn` reads the state and sends it; gives false when stopped.
  template <class Fn>
  bool WaitChange(uint64_t& seen, std::stop_token stop, Fn&& fn) {
    std::unique_lock lk(mu_);
    if (!cv_.wait(lk, stop, [&] { return changes_ != seen; })) return false;
    seen = changes_;
    fn();
    return true;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  uint64_t changes_ = 0;  // guarded by mu_
};

// The process-wide signal of ProxyConnState's changes.
inline ConnStateSignal ConnStateCh;

}  // namespace pos::core::client
