// A small cancellation context: a tree of cancellable scopes with optional deadlines.
// Ending a context ends every context derived from it. All operations are thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "pkg/base/error.h"

namespace pos {

inline const Error ErrCanceled = Error::Sentinel("context canceled");
inline const Error ErrDeadlineExceeded = Error::Sentinel("context deadline exceeded");

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using CancelFunc = std::function<void()>;

  // The root context: never ends, has no deadline.
  static Context Background();

  // A child that ends when `cancel` is called or when the parent ends.
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  // A child that also ends at `deadline` (or at the parent's deadline, whichever comes first).
  friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                                     Clock::time_point deadline);
  friend std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);

  bool Done() const;
  // Whether the context can end at all (false only for Background).
  bool Cancellable() const;
  // ErrCanceled or ErrDeadlineExceeded once ended; none before.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context ends; gives true. With a limit, gives false when the limit passed
  // first.
  void Wait() const;
  bool WaitFor(Clock::duration limit) const;
  bool WaitUntil(Clock::time_point until) const;

  // Runs `fn` once when the context ends, on the ending thread (at once on this thread when it
  // has ended already). `fn` must not block. The returned id removes the callback again.
  uint64_t OnDone(std::function<void()> fn) const;
  void RemoveOnDone(uint64_t id) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

std::pair<Context, Context::CancelFunc> WithCancel(const Context& parent);
std::pair<Context, Context::CancelFunc> WithDeadline(const Context& parent,
                                                     Context::Clock::time_point deadline);
std::pair<Context, Context::CancelFunc> WithTimeout(const Context& parent,
                                                    Context::Clock::duration timeout);

}  // namespace pos
