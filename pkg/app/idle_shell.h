// A shell that shows nothing and whose worker runs until Stop; for tests of what runs beside the
// shell.
#pragma once

#include <condition_variable>
#include <mutex>

#include "pkg/app/shell.h"

namespace pos::app {

class IdleShell : public Shell {
 public:
  Status Start() override { return {}; }
  void Stop() override {
    std::lock_guard lk(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  void Wait() override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return stopped_; });
  }
  void HandleSignals(std::function<void(int)>) override {}

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;  // guarded by mu_
};

}  // namespace pos::app
