// The worker's shell until the desktop bridge takes its place: it shows nothing and runs until it
// is stopped, by Stop or by a stop signal of the process.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/app/shell.h"

namespace pos::core {

class PlaceholderShell : public app::Shell {
 public:
  PlaceholderShell() = default;
  ~PlaceholderShell() override;

  // Starts the signal task. Needs the stop signals blocked in every thread
  // (platform::BlockStopSignals at the start of main).
  Status Start() override;
  void Stop() override;
  // Blocks until stopped; then ends the signal task, after the handler it may be running.
  void Wait() override;
  void HandleSignals(std::function<void(int)> handler) override;

 private:
  void SignalLoop(std::stop_token st);
  void JoinSignalTask();

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;                            // guarded by mu_
  std::vector<std::function<void(int)>> handlers_;  // guarded by mu_
  std::mutex join_mu_;
  std::jthread signals_;  // joined under join_mu_
};

}  // namespace pos::core
