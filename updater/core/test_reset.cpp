/*
 * Keeps a list of reset functions guarded by a mutex and runs them from a copy, last registered
 * first.
 */
#include "updater/core/test_reset.h"

#include <mutex>
#include <vector>

namespace brelvo {

namespace {

struct Resets {
  std::mutex mu;
  std::vector<std::function<void()>> list;  // guarded by mu
};

Resets& AllResets() {
  static Resets* resets = new Resets();
  return *resets;
}

}  // namespace

void RegisterResetForTests(std::function<void()> reset) {
  Resets& r = AllResets();
  std::lock_guard lock(r.mu);
  r.list.push_back(std::move(reset));
}

void ResetSingletonsForTests() {
  Resets& r = AllResets();
  std::vector<std::function<void()>> list;
  {
    std::lock_guard lock(r.mu);
    // The resets run after mu is released, so one that registers another does not deadlock.
    list = r.list;
  }
  for (auto it = list.rbegin(); it != list.rend(); ++it) (*it)();
}

}  // namespace brelvo
