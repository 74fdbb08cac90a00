#include "updater/core/prompt.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "updater/core/message_thread.h"
#include "updater/core/thread_messages.h"

namespace brelvo {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kAsk = WM_APP + 90;  // tells the asker to ask

// A task-like thread: on kAsk it asks `target` and waits; it notes everything it handles.
class Asker : public MessageThread {
 public:
  TargetId target = 0;
  std::uint32_t prompt = WMU_CLOSE_APPLICATION;
  std::promise<bool> answer;

  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 protected:
  void OnMessage(const ThreadMessage& m) override {
    if (m.message == kAsk) {
      const bool yes = AskAndWait(target, prompt, "Till", "/opt/till/till");
      Note(yes ? "asked yes" : "asked no");
      answer.set_value(yes);
    } else {
      Note(std::to_string(m.message) + " " + std::to_string(m.wparam));
    }
  }

 private:
  void Note(std::string what) {
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(what));
  }
  std::mutex mu_;
  std::vector<std::string> seen_;  // guarded by mu_
};

// The window's side: hands every request to `react`, which may answer it, keep it or drop it.
class Answerer : public MessageThread {
 public:
  std::function<void(const std::shared_ptr<const PromptRequest>&)> react;

 protected:
  void OnMessage(const ThreadMessage& m) override {
    const auto* request = m.Data<std::shared_ptr<const PromptRequest>>();
    if (request != nullptr && react) react(*request);
  }
};

bool Answered(std::promise<bool>& promise, bool* value) {
  std::future<bool> future = promise.get_future();
  if (future.wait_for(10s) != std::future_status::ready) return false;
  *value = future.get();
  return true;
}

TEST(Prompt, TheAnswerReachesTheAskerAndItsOtherMessagesWaitInOrder) {
  for (bool yes : {true, false}) {
    SCOPED_TRACE(yes);
    Asker asker;
    Answerer window;
    std::string asked_for;
    window.react = [&](const std::shared_ptr<const PromptRequest>& r) {
      asked_for = r->AppName() + "|" + r->AppPath();
      asker.Post(50, 1);  // arrive while the asker waits: handled after its answer
      asker.Post(51, 2);
      r->Answer(yes);
      r->Answer(!yes);  // only the first answer counts
    };
    asker.target = window.ThreadId();
    ASSERT_TRUE(window.Start());
    ASSERT_TRUE(asker.Start());
    asker.Post(kAsk);
    bool got = !yes;
    ASSERT_TRUE(Answered(asker.answer, &got));
    EXPECT_EQ(got, yes);
    EXPECT_EQ(asked_for, "Till|/opt/till/till");
    asker.PostQuit();
    asker.Wait();
    EXPECT_EQ(asker.Seen(),
              (std::vector<std::string>{yes ? "asked yes" : "asked no", "50 1", "51 2"}));
  }
}

// Nothing must keep a thread waiting that has been told to end: its cancel or its quit releases
// it with No, stays queued for its loop, and a window that shows the request later shows
// nothing (it is no longer open) and reaches nobody.
TEST(Prompt, TheWaitEndsWhenTheThreadIsToldToEnd) {
  struct Case {
    std::uint32_t message;
    std::int64_t wparam;
    const char* after;  // what the asker handles after its wait; empty: its loop ended
  };
  for (const Case& c : {Case{WMU_THREAD_ACTION, THREAD_CANCEL, "32779 6"},
                        Case{WMU_THREAD_ACTION, THREAD_FINISH, "32779 5"}, Case{WM_QUIT, 0, ""}}) {
    SCOPED_TRACE(c.message + c.wparam);
    Asker asker;
    Answerer window;
    std::promise<std::shared_ptr<const PromptRequest>> kept;
    window.react = [&](const std::shared_ptr<const PromptRequest>& r) { kept.set_value(r); };
    asker.target = window.ThreadId();
    ASSERT_TRUE(window.Start());
    ASSERT_TRUE(asker.Start());
    asker.Post(kAsk);
    std::future<std::shared_ptr<const PromptRequest>> request = kept.get_future();
    ASSERT_EQ(request.wait_for(10s), std::future_status::ready);
    asker.Post(WM_APP + 91);  // waits behind the answer that never comes
    asker.Post(c.message, c.wparam);
    bool got = true;
    ASSERT_TRUE(Answered(asker.answer, &got)) << "still waiting";
    EXPECT_FALSE(got);
    const std::shared_ptr<const PromptRequest> late = request.get();
    EXPECT_FALSE(late->Open());
    late->Answer(true);
    asker.PostQuit();
    asker.Wait();
    std::vector<std::string> want = {"asked no", "32859 0"};
    if (*c.after != '\0') want.push_back(c.after);
    EXPECT_EQ(asker.Seen(), want) << "no answer after the wait";
  }
}

TEST(Prompt, ARequestThatNobodyAnswersGivesNo) {
  // A window that lets the request go, a target that has gone, no target at all.
  for (int drop : {0, 1, 2}) {
    SCOPED_TRACE(drop);
    Asker asker;
    auto window = std::make_unique<Answerer>();
    window->react = [](const std::shared_ptr<const PromptRequest>&) {};
    ASSERT_TRUE(window->Start());
    asker.target = drop == 2 ? 0 : window->ThreadId();
    if (drop == 1) window.reset();
    ASSERT_TRUE(asker.Start());
    asker.Post(kAsk);
    bool got = true;
    ASSERT_TRUE(Answered(asker.answer, &got));
    EXPECT_FALSE(got);
  }
}

TEST(Prompt, AThreadWithoutALoopOfItsOwnAsksNobody) {
  int asked = 0;
  Answerer window;
  window.react = [&](const std::shared_ptr<const PromptRequest>& r) {
    ++asked;
    r->Answer(true);
  };
  ASSERT_TRUE(window.Start());
  bool got = true;
  std::thread plain([&] { got = AskAndWait(window.ThreadId(), WMU_PROXY_AUTHENTICATION); });
  plain.join();
  EXPECT_FALSE(got);
  window.PostQuit();
  window.Wait();
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace brelvo
