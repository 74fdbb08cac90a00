#include "updater/core/close_question_pacer.h"

#include <gtest/gtest.h>

namespace brelvo {
namespace {

using namespace std::chrono_literals;

TEST(CloseQuestionPacer, YesAtMostOncePerIntervalThenNoAfterTheLimit) {
  CloseQuestionPacer::Clock::time_point now{};
  CloseQuestionPacer pacer(100ms, 300ms, [&] { return now; });
  CloseQuestionPacer::Answer first = pacer.Next("Till");
  EXPECT_TRUE(first.yes);
  EXPECT_EQ(first.wait, 0ms);
  now += 30ms;
  CloseQuestionPacer::Answer second = pacer.Next("Till");
  EXPECT_TRUE(second.yes);
  EXPECT_EQ(second.wait, 70ms);
  now += second.wait;
  // Asked again at once: the wait counts from the answer just given.
  EXPECT_EQ(pacer.Next("Till").wait, 100ms);
  now += 199ms;
  EXPECT_TRUE(pacer.Next("Till").yes) << "just before the limit";
  now += 1ms;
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
