/*
 * Keeps the program running without any window until Stop is called or a stop signal arrives.
 * Start launches a task that polls for signals, and Wait blocks until stopped and then joins that
 * task. mu_ guards the stop flag and the handlers, join_mu_ the thread itself.
 */
#include "core/pos/placeholder_shell.h"

#include <chrono>

#include "platform/signals.h"

namespace pos::core {

namespace {
// How often the signal task looks whether it is to end.
constexpr std::chrono::milliseconds kSignalPoll{200};
}  // namespace

PlaceholderShell::~PlaceholderShell() { JoinSignalTask(); }

Status PlaceholderShell::Start() {
  std::lock_guard lk(join_mu_);
  // A second Start while the task exists does nothing.
  if (!signals_.joinable()) {
    signals_ = std::jthread([this](std::stop_token st) { SignalLoop(st); });
  }
  return {};
}

void PlaceholderShell::Stop() {
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

void PlaceholderShell::Wait() {
  {
    std::unique_lock lk(mu_);
    // Checking the flag first lets Wait return at once when Stop came earlier.
    cv_.wait(lk, [&] { return stopped_; });
  }
  // mu_ is released by now; the signal task needs it, so joining under it could deadlock.
  JoinSignalTask();
}

void PlaceholderShell::HandleSignals(std::function<void(int)> handler) {
  std::lock_guard lk(mu_);
  handlers_.push_back(std::move(handler));
}

void PlaceholderShell::JoinSignalTask() {
  std::lock_guard lk(join_mu_);
  if (signals_.joinable()) {
    signals_.request_stop();
    signals_.join();
  }
}

void PlaceholderShell::SignalLoop(std::stop_token st) {
  while (!st.stop_requested()) {
    auto sig = platform::WaitStopSignal(kSignalPoll);
    if (!sig) continue;
    // Stopping first wakes Wait, whose join still lets the handlers below finish.
    Stop();
    std::vector<std::function<void(int)>> handlers;
    {
      std::lock_guard lk(mu_);
      // Running a copy outside the lock lets a handler call Stop or HandleSignals without
      // deadlock.
      handlers = handlers_;
    }
    for (auto& h : handlers) h(*sig);
  }
}

}  // namespace pos::core
