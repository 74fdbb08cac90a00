#include "platform/signals.h"

#include <signal.h>
#include <string.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace platform {

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&set, s);
  return set;
}

}  // namespace

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void BlockStopSignals() {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::optional<int> WaitStopSignal(std::chrono::milliseconds limit) {
  sigset_t set = StopSet();
  auto ms = limit.count() < 0 ? 0 : limit.count();
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  for (;;) {
    int s = ::sigtimedwait(&set, nullptr, &ts);
    if (s > 0) return s;
    if (errno == EINTR) continue;  // another signal; the limit restarts, which is harmless here
    return std::nullopt;
  }
}

bool IsStopSignal(int sig) {
  return sig == SIGINT || sig == SIGTERM || sig == SIGQUIT || sig == SIGHUP;
}

std::string SignalName(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  if (abbrev == nullptr) return "signal " + std::to_string(sig);
  return std::string("SIG") + abbrev;
}

}  // namespace platform
