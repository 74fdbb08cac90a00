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

// True for SIGINT, SIGTERM, SIGQUIT and SIGHUP: the signals that stop the application.
bool IsStopSignal(int sig);

// The signal's name, such as "SIGTERM"; "signal N" for one without a name.
std::string SignalName(int sig);

}  // namespace platform
