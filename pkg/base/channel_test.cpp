#include "pkg/base/channel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace pos {
namespace {

using namespace std::chrono_literals;

// A consumer that sleeps (or spins) in Recv gets values put without a wake-up once Wake is
// called, in order, then sees the close.
TEST(Channel, QuietPutsReachASleepingConsumerOnWake) {
  for (auto spin : {0us, 50us}) {
    Channel<int> q(10, spin);
    std::vector<int> got;
    std::jthread consumer([&] {
      while (auto v = q.Recv()) got.push_back(*v);
    });
    std::this_thread::sleep_for(20ms);  // long past any spin: the consumer sleeps
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.SendOrPark(i, nullptr, false));
    q.Wake();
    for (int i = 0; i < 3000 && q.Size() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(q.Size(), 0u) << "spin " << spin.count() << " us";
    q.Close();
    consumer.join();
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2})) << "spin " << spin.count() << " us";
  }
}

// A full queue parks the next value and resumes the producer once a consumer made room; the
// parked value keeps its place.
TEST(Channel, FullQueueParksAndResumes) {
  Channel<int> q(2, 50us);
  ASSERT_TRUE(q.SendOrPark(1, nullptr));
  ASSERT_TRUE(q.SendOrPark(2, nullptr));
  std::atomic<bool> resumed{false};
  EXPECT_FALSE(q.SendOrPark(3, [&] { resumed = true; }));
  EXPECT_EQ(q.Recv(), 1);
  EXPECT_TRUE(resumed);
  EXPECT_EQ(q.Recv(), 2);
  EXPECT_EQ(q.Recv(), 3);
  q.Close();
  EXPECT_EQ(q.Recv(), std::nullopt);
}

TEST(Channel, BoundedSendAndContextEndedReceive) {
  Channel<int> ch(1);
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_FALSE(ch.TrySend(2));
  EXPECT_EQ(ch.Recv(), 1);

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([&, c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  EXPECT_EQ(ch.Recv(ctx), std::nullopt);
  t.join();

  (void)ch.TrySend(3);
  ch.Close();
  EXPECT_EQ(ch.Recv(), 3);  // drained after close
  EXPECT_EQ(ch.Recv(), std::nullopt);
  EXPECT_FALSE(ch.Send(4));
}

}  // namespace
}  // namespace pos
