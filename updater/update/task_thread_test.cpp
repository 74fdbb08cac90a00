/*
 * Drives a small task through its message queue and reads the outcome from what its owner
 * received. Posts made before Start wait in the queue and are handled in order, which makes the
 * sequences below predictable. The percent helpers are checked without a thread.
 */
#include "updater/update/task_thread.h"

#include <gtest/gtest.h>

#include "updater/core/thread_messages.h"
#include "updater/update/task_test_support.h"

namespace brelvo {
namespace {

using namespace std::chrono_literals;
using testing::MessageCollector;

// Reports each start and each other message to its owner, and once on its own before any owner.
class EchoTask : public CTaskThread {
 public:
  // Atomic because the task's thread counts and the test's thread reads.
  std::atomic<int> exits{0};

 protected:
  bool InitInstance() override {
    PostToOwner(WM_APP + 90);  // no owner yet: dropped
    return true;
  }
  // The running count travels as wparam, so the owner can tell a second start from the first.
  void OnStart() override { PostToOwner(WMU_TASK_START, ++starts_, 0, std::string("started")); }
  void OnTaskMessage(const ThreadMessage& m) override { PostToOwner(m.message, m.wparam); }
  int ExitInstance() override {
    ++exits;
    return 0;
  }

 private:
  int starts_ = 0;
};

TEST(TaskThread, BindsToItsOwnerAndEndsOnFinishOrCancel) {
  for (int end_action : {THREAD_FINISH, THREAD_CANCEL}) {
    MessageCollector owner;
    EchoTask task;
    task.Post(WM_APP + 91);  // before the owner is set: nothing reaches anyone
    task.Post(WMU_SET_OWNER, static_cast<std::int64_t>(owner.ThreadId()));
    task.Post(WMU_THREAD_ACTION, THREAD_START);
    task.Post(WMU_THREAD_ACTION, THREAD_START);
    task.Post(WMU_THREAD_ACTION, 42);  // unknown action: ignored
    task.Post(WM_APP + 92, 7);
    ASSERT_TRUE(task.Start());
    // This was the last post before Start, so its arrival shows that the earlier messages were
    // handled.
    ASSERT_TRUE(owner.WaitFor(WM_APP + 92));
    task.Post(WMU_THREAD_ACTION, end_action);
    task.Post(WM_APP + 93);  // after the end: never handled
    ASSERT_TRUE(task.Wait(10s)) << GetThreadActionName(end_action);
    EXPECT_EQ(task.exits, 1);
    auto all = owner.All();
    // Two starts and the final echo; the posts without an owner and the unknown action left no
    // trace.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].message, WMU_TASK_START);
    EXPECT_EQ(all[0].text, "started");
    EXPECT_EQ(all[1].wparam, 2) << "THREAD_START is handled each time it arrives";
    EXPECT_EQ(all[2].message, WM_APP + 92u);
    EXPECT_EQ(all[2].wparam, 7);
  }
}

TEST(TaskThread, ReportsToAWindowOwnerAndPausesUntilResumed) {
  MessageCollector owner(/*with_window=*/true);
  EchoTask task;
  task.Post(WMU_SET_OWNER, static_cast<std::int64_t>(owner.WindowId()));
  // Queued ahead of THREAD_START, so the loop stops with the start still waiting.
  task.Post(WMU_THREAD_ACTION, THREAD_PAUSE);
  task.Post(WMU_THREAD_ACTION, THREAD_START);
  ASSERT_TRUE(task.Start());
  EXPECT_FALSE(owner.WaitFor(WMU_TASK_START, 100ms)) << "a paused task handles nothing";
  task.Resume();
  auto start = owner.WaitFor(WMU_TASK_START);
  ASSERT_TRUE(start);
  EXPECT_TRUE(start->to_window);
  task.Post(WMU_THREAD_ACTION, THREAD_CANCEL);
  EXPECT_TRUE(task.Wait(10s));
}

TEST(ProgressPercent, SixtyFourBitTotalsAndEmptyTotals) {
  EXPECT_EQ(ProgressPercent(0, 0, 100), 100);
  EXPECT_EQ(ProgressPercent(5, -1, 0), 0);
  EXPECT_EQ(ProgressPercent(1, 3, 0), 33);
  // 3 x 2^40 x 100 needs more than 32 bits; 300 / 4 gives 75.
  EXPECT_EQ(ProgressPercent(std::int64_t{3} << 40, std::int64_t{4} << 40, 0), 75);
  EXPECT_EQ(ProgressPercent(7, 5, 0), 100);
  PercentChange change;
  // Nothing taken yet counts as -1, so even 0 is a change.
  EXPECT_TRUE(change.Take(0));
  EXPECT_FALSE(change.Take(0));
  EXPECT_TRUE(change.Take(5));
}

}  // namespace
}  // namespace brelvo
