/*
 * Checks how an end spreads down the tree, which error a deadline leaves behind, and when
 * callbacks run. Waits use generous limits, so a slow machine does not change the outcome.
 */
#include "pkg/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pos {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelEndsChildrenNotParent) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_TRUE(Is(*grandchild.Err(), ErrCanceled));
  cancel_parent();
  // NewChild sees the ended parent and ends the child before returning it.
  auto [late, cancel_late] = WithCancel(parent);  // derived from an ended context
  EXPECT_TRUE(late.Done());
  EXPECT_FALSE(Context::Background().Done());
}

TEST(Context, DeadlineEndsWithItsOwnError) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1s);  // not over at the next line
  EXPECT_FALSE(ctx.Done());
  EXPECT_TRUE(ctx.WaitFor(30s));
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));
  // The hour asked for is cut to the parent's deadline, which has passed, so both deadlines are
  // equal.
  auto [child, cancel_child] = WithTimeout(ctx, 1h);
  EXPECT_TRUE(child.Done());
  EXPECT_LE(*child.Deadline(), *ctx.Deadline());
}

TEST(Context, CallbacksRunOnceAndCanBeRemoved) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> ran{0}, removed{0};
  ctx.OnDone([&] { ran++; });
  ctx.RemoveOnDone(ctx.OnDone([&] { removed++; }));
  cancel();
  // The second call finds the state done and returns, so the count stays at 1.
  cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(removed, 0);
  ctx.OnDone([&] { ran++; });  // already ended: runs at once
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace pos
