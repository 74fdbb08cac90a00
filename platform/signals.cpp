/*
 * Handles the four stop signals by keeping them blocked and collecting them synchronously, so no
 * handler code runs. WaitStopSignal does this with a time limit; StopSignalWaiter polls a signalfd
 * together with an eventfd that Wake writes to. BlockStopSignals has to run before either wait,
 * since an unblocked signal would take its normal action instead of staying pending.
 */
#include "platform/signals.h"

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <utility>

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
  // A limit of 1500 ms becomes 1 s and 500,000,000 ns; a negative limit was raised to 0, which
  // only checks for a pending signal.
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  for (;;) {
    int s = ::sigtimedwait(&set, nullptr, &ts);
    if (s > 0) return s;
    if (errno == EINTR) continue;  // another signal; the limit restarts, which is harmless here
    return std::nullopt;
  }
}

std::optional<StopSignalWaiter> StopSignalWaiter::Create() {
  sigset_t set = StopSet();
  int sfd = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (sfd < 0) return std::nullopt;
  int wfd = ::eventfd(0, EFD_CLOEXEC);
  // No object owns the first descriptor yet, so it has to be closed by hand here.
  if (wfd < 0) {
    ::close(sfd);
    return std::nullopt;
  }
  return StopSignalWaiter(sfd, wfd);
}

// The source is left with -1 in both fields, so its destructor does not close the descriptors that
// moved.
StopSignalWaiter::StopSignalWaiter(StopSignalWaiter&& o) noexcept
    : sig_fd_(std::exchange(o.sig_fd_, -1)), wake_fd_(std::exchange(o.wake_fd_, -1)) {}

StopSignalWaiter::~StopSignalWaiter() {
  if (sig_fd_ >= 0) ::close(sig_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::optional<int> StopSignalWaiter::Wait() {
  for (;;) {
    pollfd p[2] = {{wake_fd_, POLLIN, 0}, {sig_fd_, POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The wake descriptor is looked at first, so a Wake wins over a signal that is pending at the
    // same time.
    if (n < 0 || (p[0].revents & POLLIN)) return std::nullopt;
    signalfd_siginfo info;
    ssize_t r = ::read(sig_fd_, &info, sizeof info);
    if (r == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
    if (r < 0 && errno != EINTR && errno != EAGAIN) return std::nullopt;
  }
}

void StopSignalWaiter::Wake() {
  uint64_t one = 1;
  // The counter stays set: every later Wait returns at once too.
  (void)!::write(wake_fd_, &one, sizeof one);
}

// Must list the same signals as StopSet.
bool IsStopSignal(int sig) {
  return sig == SIGINT || sig == SIGTERM || sig == SIGQUIT || sig == SIGHUP;
}

std::string SignalName(int sig) {
  // The abbreviation comes without its prefix, "TERM" for SIGTERM, and is null for an unknown
  // number.
  const char* abbrev = ::sigabbrev_np(sig);
  if (abbrev == nullptr) return "signal " + std::to_string(sig);
  return std::string("SIG") + abbrev;
}

}  // namespace platform
