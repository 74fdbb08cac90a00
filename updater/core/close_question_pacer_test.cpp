#include "updater/core/close_question_pacer.h"

#include <gtest/gtest.h>

#include <thread>

namespace brelvo {
namespace {

using namespace std::chrono_literals;

TEST(CloseQuestionPacer, YesAtMostOncePerIntervalThenNoAfterTheLimit) {
  CloseQuestionPacer pacer(100ms, 300ms);
  CloseQuestionPacer::Answer first = pacer.Next("Till");
  EXPECT_TRUE(first.yes);
  EXPECT_EQ(first.wait, 0ms);
  CloseQuestionPacer::Answer second = pacer.Next("Till");
  EXPECT_TRUE(second.yes);
  EXPECT_GT(second.wait, 50ms);
  EXPECT_LE(second.wait, 100ms);
  std::this_thread::sleep_for(second.wait);
  // Asked again at once: the wait counts from the answer just given.
  EXPECT_GT(pacer.Next("Till").wait, 50ms);
  std::this_thread::sleep_for(320ms);
  EXPECT_FALSE(pacer.Next("Till").yes);
}

TEST(CloseQuestionPacer, TheEnvironmentCanOnlyShortenTheLimit) {
  for (const char* text : {"250", "0", "-5", "abc", "999999999"}) {
    ::setenv("BRELVO_CLOSE_APPLICATION_LIMIT_MS", text, 1);
    const CloseQuestionPacer pacer;
    EXPECT_EQ(pacer.Limit(), std::string(text) == "250" ? 250ms : CloseQuestionPacer::kLimit)
        << text;
  }
  ::unsetenv("BRELVO_CLOSE_APPLICATION_LIMIT_MS");
}

}  // namespace
}  // namespace brelvo
