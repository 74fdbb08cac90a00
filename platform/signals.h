// Process signals: which ones stop the program, and a blocking wait for them.
//
// Call IgnoreBrokenPipe and BlockStopSignals at the very start of main, before any thread exists,
// so that every thread inherits the mask and only the waiting task receives the stop signals.
// Children started through platform::Spawn get default dispositions and an empty mask back.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace platform {

// Ignores SIGPIPE process-wide: a write to a closed pipe or socket fails with EPIPE instead.
void IgnoreBrokenPipe();

// Blocks SIGINT, SIGTERM, SIGQUIT and SIGHUP in the calling thread (and the threads it starts).
void BlockStopSignals();

// Waits at most `limit` for one of the blocked stop signals; gives its number, or none at the
// limit. Must run on a thread where they are blocked.
std::optional<int> WaitStopSignal(std::chrono::milliseconds limit);

// A wait for the blocked stop signals that sleeps until one arrives or Wake is called; no
// periodic wake-up.
class StopSignalWaiter {
 public:
  // Fails where the system cannot deliver signals through a descriptor.
  static std::optional<StopSignalWaiter> Create();
  StopSignalWaiter(StopSignalWaiter&& o) noexcept;
  StopSignalWaiter& operator=(StopSignalWaiter&&) = delete;
  ~StopSignalWaiter();

  // The next stop signal's number, or none once Wake was called (also before this call).
  std::optional<int> Wait();
  // Ends the current and every later Wait; callable from any thread.
  void Wake();

 private:
  StopSignalWaiter(int sig_fd, int wake_fd) : sig_fd_(sig_fd), wake_fd_(wake_fd) {}
  int sig_fd_ = -1;
  int wake_fd_ = -1;
};

// True for SIGINT, SIGTERM, SIGQUIT and SIGHUP: the signals that stop the application.
bool IsStopSignal(int sig);

// The signal's name, such as "SIGTERM"; "signal N" for one without a name.
std::string SignalName(int sig);

}  // namespace platform
