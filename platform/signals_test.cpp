/*
 * Sends real signals to the waiting thread itself and checks what the waits return. The tests of
 * blocked signals run on threads of their own because the mask belongs to a thread, whereas
 * ignoring SIGPIPE affects the whole process.
 */
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Signals, StopSignalsAreWaitedForAndNamed) {
  EXPECT_EQ(SignalName(SIGTERM), "SIGTERM");
  EXPECT_EQ(SignalName(SIGHUP), "SIGHUP");
  for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) EXPECT_TRUE(IsStopSignal(s)) << s;
  for (int s : {SIGPIPE, SIGUSR1, SIGCHLD, SIGWINCH}) EXPECT_FALSE(IsStopSignal(s)) << s;

  // On a thread of its own so that this test's mask does not leak into the others.
  std::thread([] {
    BlockStopSignals();
    EXPECT_EQ(WaitStopSignal(10ms), std::nullopt);
    ::pthread_kill(::pthread_self(), SIGHUP);
    // The blocked signal was already pending before this wait began, so it is returned at once.
    EXPECT_EQ(WaitStopSignal(1s), SIGHUP);
  }).join();
}

TEST(Signals, WaiterSleepsUntilASignalOrAWake) {
  std::thread([] {
    BlockStopSignals();
    auto w = StopSignalWaiter::Create();
    ASSERT_TRUE(w);
    ::pthread_kill(::pthread_self(), SIGTERM);
    EXPECT_EQ(w->Wait(), SIGTERM);
    std::thread waker([&] {
      std::this_thread::sleep_for(20ms);
      w->Wake();
    });
    // No signal is left, so only the waker thread can end this wait.
    EXPECT_EQ(w->Wait(), std::nullopt);
    waker.join();
    EXPECT_EQ(w->Wait(), std::nullopt);  // a wake lasts
  }).join();
}

TEST(Signals, BrokenPipeIsAnErrorNotADeath) {
  IgnoreBrokenPipe();
  int fd[2];
  // With the reading end closed, the write below would kill the process if SIGPIPE were not
  // ignored.
  ASSERT_EQ(::pipe(fd), 0);
  ::close(fd[0]);
  EXPECT_EQ(::write(fd[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fd[1]);
}

}  // namespace
}  // namespace platform
