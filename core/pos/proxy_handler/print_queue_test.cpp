/*
 * Checks PrintQueue with a handler that blocks on a gate, which fixes when the task is busy and so
 * how many pushes wait. Each test lets the handler take one push, queues more behind it and then
 * opens the gate. The queue's destructor joins the task at the end of the block, so `handled` can
 * be read afterwards without the lock.
 */
#include "core/pos/proxy_handler/print_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/base/log/memory_logger.h"

namespace pos::core::proxy_handler {
namespace {

// A handle that records the pushes and holds each one until the gate opens.
struct Held {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;              // guarded by mu
  std::vector<uint64_t> handled;  // guarded by mu
  size_t entered = 0;             // guarded by mu

  PrintQueue::Handle Handle() {
    return [this](log::Logger&, const xnet::Message& m) {
      std::unique_lock lk(mu);
      ++entered;
      cv.notify_all();
      cv.wait(lk, [&] { return open; });
      handled.push_back(m.MsgID);
    };
  }
  void WaitEntered(size_t n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return entered >= n; });
  }
  void Open() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
};

xnet::MessagePtr Msg(uint64_t id) {
  auto m = std::make_shared<xnet::Message>();
  m->MsgID = id;
  return m;
}

TEST(PrintQueue, OneAtATimeInOrderAndRefusedBeyondTheQueue) {
  log::MemoryLogger lg;
  Held held;
  {
    PrintQueue q(held.Handle(), 3);
    ASSERT_TRUE(q.Put(lg, Msg(1)));
    // Push 1 must have left the queue first: with the handler holding it, 2, 3 and 4 fill the
    // three places and 5 is refused.
    held.WaitEntered(1);
    for (uint64_t id = 2; id <= 4; ++id) ASSERT_TRUE(q.Put(lg, Msg(id)));
    EXPECT_FALSE(q.Put(lg, Msg(5)));
    EXPECT_TRUE(lg.Contains("fault to print, err: print queue full (3 jobs wait), push 5 refused"));
    // Without this the destructor would wait forever for the held handler.
    held.Open();
  }
  EXPECT_EQ(held.handled, (std::vector<uint64_t>{1, 2, 3, 4}));
}

TEST(PrintQueue, PushesLeftAfterTheStopGraceAreDropped) {
  log::MemoryLogger lg;
  Held held;
  {
    // With a grace of 0 the deadline is the moment of Stop: push 1 has passed the check already
    // and finishes, while push 2 is received later and dropped.
    PrintQueue q(held.Handle(), 3, std::chrono::milliseconds(0));
    ASSERT_TRUE(q.Put(lg, Msg(1)));
    held.WaitEntered(1);
    ASSERT_TRUE(q.Put(lg, Msg(2)));
    q.Stop();  // while the first one still prints
    EXPECT_FALSE(q.Put(lg, Msg(3)));
    EXPECT_TRUE(lg.Contains("fault to print, err: printer stopped, push 3 refused"));
    held.Open();
  }
  EXPECT_EQ(held.handled, (std::vector<uint64_t>{1}));
  EXPECT_TRUE(lg.Contains("fault to print, err: printer stopped, push 2 dropped"));
}

}  // namespace
}  // namespace pos::core::proxy_handler
