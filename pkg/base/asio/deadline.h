// A deadline for one operation at a time on an I/O thread, kept by one timer that is touched only
// when the deadline runs out or moves earlier: setting a later deadline is a store.
#pragma once

#include <chrono>
#include <functional>

#include "pkg/base/asio/asio.h"

namespace pos {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // `expired` runs on the I/O thread when a deadline set and not cleared has passed.
  Deadline(asio::io_context& io, std::function<void()> expired)
      : timer_(io), expired_(std::move(expired)) {}

  // All on the I/O thread.
  void Set(Clock::time_point at) {
    at_ = at;
    if (!armed_ || at < armed_at_) Arm(at);
  }
  // Set, unless a deadline before `at` is already set.
  void SetEarlier(Clock::time_point at) {
    if (at_ == Clock::time_point::max() || at < at_) Set(at);
  }
  void Clear() { at_ = Clock::time_point::max(); }
  // Clears and stops the timer, so that it keeps no work on the context.
  void Cancel() {
    Clear();
    armed_ = false;
    ++generation_;
    timer_.cancel();
  }

 private:
  void Arm(Clock::time_point at) {
    armed_ = true;
    armed_at_ = at;
    ++generation_;
    timer_.expires_at(at);
    timer_.async_wait([this, g = generation_](const boost::system::error_code& ec) {
      if (ec || g != generation_) return;  // re-armed or cancelled
      armed_ = false;
      if (at_ == Clock::time_point::max()) return;
      if (Clock::now() < at_) return Arm(at_);
      at_ = Clock::time_point::max();
      expired_();
    });
  }

  asio::steady_timer timer_;
  std::function<void()> expired_;
  Clock::time_point at_ = Clock::time_point::max();
  Clock::time_point armed_at_;
  bool armed_ = false;
  uint64_t generation_ = 0;
};

}  // namespace pos
