/*
 * Exercises the stop event within one process: signalling with no owner, a signal that ends a
 * running application, and a waiter ended through its stop token. The waiter runs on a thread of
 * its own with short slices of 20 ms, so the tests end quickly. A last test checks the layout of
 * the lock file's note.
 */
#include "core/pos/stop_event.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "core/pos/lock_note.h"
#include "core/pos/logger.h"
#include "pkg/app/idle_shell.h"
#include "pkg/base/log/memory_logger.h"
#include "pkg/settings.h"
#include "pkg/utils/version_digest.h"

namespace pos::core {
namespace {

using namespace std::chrono_literals;

using app::IdleShell;

// Each test gets a login session of its own, so that parallel runs do not meet.
class StopEventTest : public ::testing::Test {
 protected:
  // The process id keeps parallel test programs apart, and the test name keeps the tests of one
  // program apart.
  void SetUp() override {
    ::setenv("XDG_SESSION_ID",
             ("stop-event-test-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())
                 .c_str(),
             1);
  }
  void TearDown() override { ::unsetenv("XDG_SESSION_ID"); }
};

// Nothing in this session has created the event, so the text must hold the hint followed by the
// system error.
TEST_F(StopEventTest, NoWorkerMeansTheEventCannotBeOpened) {
  auto st = SignalStopEvent();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "无法打开停止事件，程序可能未运行: Connection refused");
}

TEST_F(StopEventTest, TheWaiterStopsTheApplication) {
  auto logger = std::make_unique<log::MemoryLogger>();
  // The logger is moved into SetLogger, so a reference is kept for the checks below; they all come
  // before SetLogger(nullptr).
  log::MemoryLogger& mem = *logger;
  SetLogger(std::move(logger));

  auto ev = CreateStopEvent();
  ASSERT_TRUE(ev.has_value()) << ev.error().Text();
  // A new event is not set: the wait reaches its limit and gives false, which is not an error.
  auto first = WaitForStopEvent(**ev, 10ms);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(*first);

  auto shell = std::make_shared<IdleShell>();
  app::Application application(shell, {}, mem);
  std::jthread waiter(
      [&](std::stop_token st) { listenStopEvent(application, **ev, std::move(st), 20ms); });
  // The waiter may stop the application before Run has begun; Run must return in that order too.
  ASSERT_TRUE(SignalStopEvent().has_value());
  EXPECT_TRUE(application.Run().has_value());  // returns once the waiter stopped the shell
  waiter.join();
  EXPECT_TRUE(mem.Contains("收到停止信号，正在关闭程序..."));
  EXPECT_TRUE(mem.Contains("app stopped"));
  EXPECT_TRUE(*WaitForStopEvent(**ev, 0ms));  // manual reset: it stays set
  SetLogger(nullptr);
}

TEST_F(StopEventTest, TheWaiterEndsWhenAskedTo) {
  auto ev = CreateStopEvent();
  ASSERT_TRUE(ev.has_value());
  auto shell = std::make_shared<IdleShell>();
  log::NullLogger null;
  app::Application application(shell, {}, null);
  std::jthread waiter(
      [&](std::stop_token st) { listenStopEvent(application, **ev, std::move(st), 20ms); });
  // The event is never set here, so only the token can end the waiter; otherwise the join would
  // hang.
  waiter.request_stop();
  waiter.join();
  ASSERT_TRUE(application.Stop().has_value());  // the waiter did not stop it before
}

TEST(LockNote, SecondsCommaDigest) {
  std::string note = MakeLockNote(1784166200);
  // Ten digits, one comma and 32 hexadecimal digits of the MD5 make 43 characters.
  ASSERT_EQ(note.size(), 43u);
  EXPECT_EQ(note.substr(0, 11), "1784166200,");
  EXPECT_EQ(note.substr(11), utils::Md5Hex("1784166200" + std::string(lockNoteSuffix)));
}

}  // namespace
}  // namespace pos::core
