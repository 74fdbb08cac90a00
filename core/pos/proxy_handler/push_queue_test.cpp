#include "core/pos/proxy_handler/push_queue.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/base/log/memory_logger.h"

namespace pos::core::proxy_handler {
namespace {

using namespace std::chrono_literals;

// A handle that records the pushes and holds each one until the gate opens.
struct Held {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;              // guarded by mu
  std::vector<uint64_t> handled;  // guarded by mu
  size_t entered = 0;             // guarded by mu

  PushQueue::Handle Handle() {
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

const PushQueueTexts kTexts{"fault to print, err: print queue full (3 jobs wait)",
                            "fault to print, err: printer stopped"};

std::vector<std::string> Lines(const log::MemoryLogger& lg, std::string_view part) {
  std::vector<std::string> out;
  for (const auto& e : lg.Entries()) {
    if (e.msg.find(part) != std::string::npos) out.push_back(e.msg);
  }
  return out;
}

TEST(PushQueue, OneAtATimeInOrderAndRefusedBeyondTheQueue) {
  log::MemoryLogger lg;
  Held held;
  {
    PushQueue q(held.Handle(), kTexts, {.capacity = 3});
    ASSERT_TRUE(q.Put(lg, Msg(1)));
    held.WaitEntered(1);
    for (uint64_t id = 2; id <= 4; ++id) ASSERT_TRUE(q.Put(lg, Msg(id)));
    EXPECT_FALSE(q.Put(lg, Msg(5)));
    EXPECT_TRUE(lg.Contains(
        "fault to print, err: print queue full (3 jobs wait), refused pushes: 1 (1 in all)"));
    held.Open();
  }
  EXPECT_EQ(held.handled, (std::vector<uint64_t>{1, 2, 3, 4}));
}

// The refusals of one line: "N (M in all)" after the fixed text.
std::pair<uint64_t, uint64_t> Counted(const std::string& line, const std::string& full) {
  uint64_t n = 0, all = 0;
  EXPECT_EQ(std::sscanf(line.c_str() + full.size(), "%" SCNu64 " (%" SCNu64 " in all)", &n, &all),
            2)
      << line;
  return {n, all};
}

// A flood of refusals costs one line at once and then at most one line an interval, each
// counting the refusals since the previous one; the count left when the refusals stop is logged
// by the queue's task once the interval has passed, without any further push, or at the end.
TEST(PushQueue, RefusalsAreCountedInAtMostOneLineAnInterval) {
  const std::string full = kTexts.full + ", refused pushes: ";
  auto flood = [](PushQueue& q, log::MemoryLogger& lg, Held& held) {
    ASSERT_TRUE(q.Put(lg, Msg(1)));
    held.WaitEntered(1);
    ASSERT_TRUE(q.Put(lg, Msg(2)));
    for (uint64_t id = 3; id < 103; ++id) EXPECT_FALSE(q.Put(lg, Msg(id)));
  };
  {
    log::MemoryLogger lg;
    Held held;
    {
      PushQueue q(held.Handle(), kTexts, {.capacity = 1, .refusal_interval = 1h});
      flood(q, lg, held);
      EXPECT_EQ(Lines(lg, full), std::vector<std::string>{full + "1 (1 in all)"});
      held.Open();
    }
    EXPECT_EQ(Lines(lg, full),
              (std::vector<std::string>{full + "1 (1 in all)", full + "99 (100 in all)"}));
    EXPECT_EQ(held.handled, (std::vector<uint64_t>{1, 2}));
  }
  {
    log::MemoryLogger lg;
    Held held;
    PushQueue q(held.Handle(), kTexts, {.capacity = 1, .refusal_interval = 20ms});
    flood(q, lg, held);
    held.Open();
    auto logged = [&] {
      auto lines = Lines(lg, full);
      return lines.empty() ? 0 : Counted(lines.back(), full).second;
    };
    for (int i = 0; i < 30000 && logged() < 100; ++i) std::this_thread::sleep_for(1ms);
    auto lines = Lines(lg, full);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], full + "1 (1 in all)");
    uint64_t sum = 0;
    for (const auto& l : lines) sum += Counted(l, full).first;
    EXPECT_EQ(sum, 100u);
    EXPECT_EQ(Counted(lines.back(), full).second, 100u);
  }
}

TEST(PushQueue, PushesLeftAfterTheStopGraceAreDropped) {
  log::MemoryLogger lg;
  Held held;
  {
    PushQueue q(held.Handle(), kTexts, {.capacity = 3, .stop_grace = 0ms});
    ASSERT_TRUE(q.Put(lg, Msg(1)));
    held.WaitEntered(1);
    ASSERT_TRUE(q.Put(lg, Msg(2)));
    q.Stop();  // while the first one is still handled
    EXPECT_FALSE(q.Put(lg, Msg(3)));
    EXPECT_TRUE(lg.Contains("fault to print, err: printer stopped, push 3 refused"));
    held.Open();
  }
  EXPECT_EQ(held.handled, (std::vector<uint64_t>{1}));
  EXPECT_TRUE(lg.Contains("fault to print, err: printer stopped, push 2 dropped"));
}

}  // namespace
}  // namespace pos::core::proxy_handler
