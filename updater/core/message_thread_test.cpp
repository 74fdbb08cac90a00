/*
 * Exercises the message loop on its own thread and under an outside pump, along with window
 * delivery and the texts for message numbers. Recorder turns each handled message into a line in
 * `seen`, and the tests compare that list with the expected order. Where a thread runs, the test
 * posts WM_QUIT and waits for the end before it reads the list, which has no lock. The pumped test
 * runs wholly on the test's thread.
 */
#include "updater/core/message_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "updater/core/thread_messages.h"

namespace brelvo {
namespace {

using namespace std::chrono_literals;

// Records what it handles; a handler for message 1 can run a nested pump (a modal loop).
class Recorder : public MessageThread {
 public:
  std::vector<std::string> seen;  // written on the loop's thread, read after it ended
  bool exited = false;
  std::function<void()> on_first;

 protected:
  void OnMessage(const ThreadMessage& m) override {
    // Number, colon, text: message 10 carrying "first" becomes "10:first", and one without a text
    // ends at the colon.
    seen.push_back(std::to_string(m.message) + ":" + m.Text());
    if (m.message == 1 && on_first) on_first();
  }
  int ExitInstance() override {
    exited = true;
    // Differs from the default exit code 0, so the test can tell that this value was passed on.
    return 7;
  }
};

TEST(MessageThread, KeepsPostsMadeBeforeItRunsAndStopsAtQuit) {
  Recorder t;
  std::string text = "first";
  ASSERT_TRUE(t.Post(10, 0, 0, text));
  text = "reused";  // the sender's buffer changes; the message owns its copy
  ASSERT_TRUE(PostThreadMessage(t.ThreadId(), 11));
  // The quit waits in the queue behind 10 and 11, so both are handled before the loop stops.
  t.PostQuit();
  t.Post(12);  // after the quit: never handled
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.Wait(5s));
  EXPECT_EQ(t.seen, (std::vector<std::string>{"10:first", "11:"}));
  EXPECT_TRUE(t.exited);
  EXPECT_EQ(t.ExitCode(), 7);
  // Finish has removed the id from the target table by the time Wait returns.
  EXPECT_FALSE(t.Post(13)) << "an ended thread takes no posts";
  EXPECT_FALSE(PostThreadMessage(0, 1));
}

TEST(MessageThread, WaitTimesOutWhileTheLoopRunsAndDestructorEndsIt) {
  auto t = std::make_unique<Recorder>();
  ASSERT_TRUE(t->Start());
  EXPECT_FALSE(t->Wait(20ms));
  EXPECT_TRUE(t->IsRunning());
  t.reset();  // posts WM_QUIT and joins
  Recorder never_started;
  // Without a start there is no end to wait for, so even a zero time-out gives true.
  EXPECT_TRUE(never_started.Wait(0ms));
}

// Messages that come while the thread watches for them and after it fell asleep.
TEST(MessageThread, AThreadThatWatchesBeforeItSleepsTakesEveryMessageInOrder) {
  Recorder t;
  t.SetSpinWait(300us);
  ASSERT_TRUE(t.Start());
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(t.Post(20 + i));
    expected.push_back(std::to_string(20 + i) + ":");
    // After every tenth message the pause far exceeds the 300 microsecond spin, giving the thread
    // time to fall asleep; the posts in between come close together and can meet it still
    // watching.
    if (i % 10 == 9) std::this_thread::sleep_for(5ms);
  }
  t.PostQuit();
  ASSERT_TRUE(t.Wait(5s));
  EXPECT_EQ(t.seen, expected);
}

TEST(MessageThread, SuspendHoldsTheQueueUntilResume) {
  Recorder t;
  std::promise<void> first_done;
  // Runs on the loop's thread. A promise can be set just once, so the test posts message 1 a
  // single time.
  t.on_first = [&] { first_done.set_value(); };
  ASSERT_TRUE(t.Start());
  t.Post(1);
  // Makes sure that message 1 has been handled before the pause begins.
  first_done.get_future().wait();
  t.Suspend();
  t.Post(2);
  std::this_thread::sleep_for(30ms);
  t.Resume();
  t.PostQuit();
  ASSERT_TRUE(t.Wait(5s));
  // Resume's own wake-up message also passes through the queue but leaves no entry.
  EXPECT_EQ(t.seen, (std::vector<std::string>{"1:", "2:"}));
}

class Window : public MessageWindow {
 public:
  // Writes into its owner's list, so window and thread messages show their order relative to each
  // other.
  explicit Window(std::vector<std::string>* seen) : seen_(seen) {}
  void OnWindowMessage(const ThreadMessage& m) override {
    seen_->push_back("window " + std::to_string(m.message));
  }

 private:
  std::vector<std::string>* seen_;
};

// A thread that makes a window on itself and later destroys it.
class WindowOwner : public Recorder {
 public:
  // Hands the window's id from the loop's thread to the test, which cannot post to the window
  // before it has it.
  std::promise<TargetId> window_id;

 protected:
  // The window has to be made here, on the running thread: its constructor registers it with the
  // calling thread's id.
  bool InitInstance() override {
    window_ = std::make_unique<Window>(&seen);
    window_id.set_value(window_->WindowId());
    return true;
  }
  void OnMessage(const ThreadMessage& m) override {
    Recorder::OnMessage(m);
    // Destroys the window on its own thread, after the message has been recorded.
    if (m.message == 2) window_.reset();
  }

 private:
  std::unique_ptr<Window> window_;
};

TEST(MessageWindow, MessagesReachTheWindowOnItsThreadInOrderWithThreadMessages) {
  WindowOwner t;
  auto id = t.window_id.get_future();
  ASSERT_TRUE(t.Start());
  TargetId window = id.get();
  ASSERT_NE(window, 0u);
  PostWindowMessage(window, 100);
  t.Post(1);
  PostWindowMessage(window, 101);
  t.Post(2);                       // destroys the window
  // Either the post finds no such target, or it is queued before the window goes and finds no
  // window at dispatch. No entry appears either way.
  PostWindowMessage(window, 102);  // dropped: the window is gone
  t.PostQuit();
  ASSERT_TRUE(t.Wait(5s));
  EXPECT_EQ(t.seen, (std::vector<std::string>{"window 100", "1:", "window 101", "2:"}));
}

TEST(MessageThread, PumpedLoopNeverHandlesReentrantlyInsideAModalLoop) {
  Recorder t;
  int wakes = 0;
  t.SetWakeHook([&] { ++wakes; });
  ASSERT_TRUE(t.BeginPumped());
  // Stands in for a modal dialog: it pumps again while message 1 is still being handled. Only "1:"
  // may be in the list then; 3 waits behind 2 until the handler returns.
  t.on_first = [&] {
    t.Post(3);  // arrives while the "dialog" is open
    EXPECT_TRUE(t.DispatchPending()) << "nested pump returns at once";
    EXPECT_EQ(t.seen.size(), 1u);
  };
  t.Post(1);
  t.Post(2);
  EXPECT_TRUE(t.DispatchPending());
  EXPECT_EQ(t.seen, (std::vector<std::string>{"1:", "2:", "3:"}));
  // One wake for each of the posts 1, 2 and 3, the nested one included.
  EXPECT_GE(wakes, 3);
  t.PostQuit();
  // Still accepted, since the quit has not been taken yet, but it lies behind it and is not
  // handled.
  t.Post(4);
  EXPECT_FALSE(t.DispatchPending());
  EXPECT_TRUE(t.exited);
  EXPECT_EQ(t.seen.size(), 3u);
}

TEST(ThreadMessages, NamesAndTexts) {
  EXPECT_EQ(GetTaskName(TASK_INSTALL), "TASK_INSTALL");
  EXPECT_EQ(GetTaskName(TASK_NEXTTASK), "TASK_NEXTTASK");
  // A number without a name gives a text that contains the number.
  EXPECT_EQ(GetTaskName(4), "Unkown task name:4");
  EXPECT_EQ(GetThreadActionName(THREAD_CANCEL), "THREAD_CANCEL");
  EXPECT_EQ(GetThreadActionName(8), "Unkown thread action name:8");
  EXPECT_EQ(NextTaskNumber(TASK_LICENSE), TASK_SELECTUPDATE);
  EXPECT_EQ(NextTaskNumber(TASK_INIT), TASK_CHECKVERSION);
  EXPECT_EQ(ErrorLogText(ERROR_FILENOTFOUND, "a.dll"), "ERROR: file a.dll not found");
  // This text leaves the file name out, unlike the one for a file not found.
  EXPECT_EQ(ErrorLogText(ERROR_SERVER, "updatefile.xml"), "ERROR: server");
  EXPECT_EQ(ErrorLogText(ERROR_NONEWVERSION, "pos"), "No new version of pos is found");
  // Unknown codes give an empty text, not an error.
  EXPECT_EQ(ErrorLogText(13, "x"), "");
  EXPECT_EQ(ErrorTextKey(ERROR_UNZIPFILE), "IDS_ERROR_UNZIPFILE");
  EXPECT_EQ(ErrorTextKey(-1), "");
}

}  // namespace
}  // namespace brelvo
