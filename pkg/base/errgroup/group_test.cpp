/*
 * Checks which error Wait reports, how exceptions are converted, and that a failure reaches the
 * other functions through their context. Short sleeps and bounded waits set the order in which
 * functions finish.
 */
#include "pkg/base/errgroup/group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace pos::errgroup {
namespace {

using namespace std::chrono_literals;

// The function started first sleeps 50 ms, so "early" is recorded before "late". The count of 3
// shows that a failure does not keep the others from running.
TEST(Group, FirstFinishedErrorWinsAndEveryFunctionRuns) {
  Group g;
  std::atomic<int> ran{0};
  g.Go([&](const Context&) -> Status {
    std::this_thread::sleep_for(50ms);
    ++ran;
    return Fail("late");
  });
  g.Go([&](const Context&) -> Status {
    ++ran;
    return Fail("early");
  });
  g.Go([&](const Context&) -> Status {
    ++ran;
    return {};
  });
  auto st = g.Wait();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "early");
  EXPECT_EQ(ran.load(), 3);
}

TEST(Group, NoErrorsGiveNoError) {
  Group g;
  g.Go([](const Context&) -> Status { return {}; });
  EXPECT_TRUE(g.Wait().has_value());
  // With nothing started, Wait has no thread to join and succeeds.
  Group empty;
  EXPECT_TRUE(empty.Wait().has_value());
}

TEST(Group, ExceptionsBecomeErrorsWithAStack) {
  Group g;
  g.Go([](const Context&) -> Status { throw std::runtime_error("x"); });
  auto st = g.Wait();
  ASSERT_FALSE(st.has_value());
  const std::string& text = st.error().Text();
  const std::string head = "errgroup: panic recovered: x\n";
  ASSERT_EQ(text.substr(0, head.size()), head);
  EXPECT_GT(text.size(), head.size());  // the trace follows the line end
  // The limit applies to the trace alone, so the head is added to it.
  EXPECT_LE(text.size(), head.size() + kMaxStackBytes);
}

TEST(Group, FirstErrorCancelsTheGroupContext) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  Group g(ctx, cancel);
  g.Go([](const Context& c) -> Status {
    // Ends only because the other function's error cancels the context.
    return c.WaitFor(5s) ? Fail("canceled") : Status{};
  });
  // Fails at once and so cancels the context the first function waits on. That function then
  // reports "canceled", which comes second, so Wait gives "boom".
  g.Go([](const Context&) -> Status { return Fail("boom"); });
  auto st = g.Wait();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "boom");
  EXPECT_TRUE(ctx.Done());
}

}  // namespace
}  // namespace pos::errgroup
