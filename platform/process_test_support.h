// Test support for tests that start child programs.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace platform {

// Waits until `pid` ignores SIGTERM (the SigIgn mask of /proc/<pid>/status shows it), up to 20
// seconds: a shell's "trap '' TERM" takes effect only once the shell has read it.
inline bool WaitUntilIgnoringTerm(pid_t pid) {
  for (int i = 0; i < 4000; ++i) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigIgn:", 0) == 0 &&
          (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace platform
