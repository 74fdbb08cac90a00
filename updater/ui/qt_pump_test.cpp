/*
 * Checks that posts from another thread are handled on the pumping thread, in order, and held back
 * while a handler runs a nested event loop.
 */
#include "updater/ui/qt_pump.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <string>
#include <thread>
#include <vector>

#include "updater/ui/qt_test_app.h"

namespace brelvo {
namespace {

class Recorder : public MessageThread {
 public:
  std::vector<std::uint32_t> seen;
  std::function<void()> on_first;

 protected:
  void OnMessage(const ThreadMessage& m) override {
    seen.push_back(m.message);
    if (m.message == 1 && on_first) on_first();
  }
};

TEST(QtPump, MessagesFromOtherThreadsRunOnTheGuiThreadInOrderAndNotInsideAModalLoop) {
  testing::TestApplication();
  Recorder process;
  QEventLoop loop;
  bool quit = false;
  ASSERT_TRUE(PumpOnQtEventLoop(process, [&] {
    quit = true;
    loop.quit();
  }));
  process.on_first = [&] {
    // A modal dialog's loop: messages that arrive meanwhile wait for this handler to return.
    QEventLoop modal;
    process.Post(3);
    process.PostQuit();
    QTimer::singleShot(50, &modal, &QEventLoop::quit);
    modal.exec();
    // Messages 2 and 3 are already queued here, yet just message 1 has been seen.
    EXPECT_EQ(process.seen.size(), 1u);
  };
  std::thread task([&] {
    process.Post(1);
    process.Post(2);
  });
  // Joined before the loop starts, so 1 and 2 are both queued when the first drain runs.
  task.join();
  // Ends a stuck loop after five seconds, leaving quit false.
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_TRUE(quit);
  EXPECT_EQ(process.seen, (std::vector<std::uint32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace brelvo
