#include "updater/core/close_question_pacer.h"

#include <utility>

#include "platform/env_duration.h"
#include "updater/core/log.h"

namespace brelvo {

CloseQuestionPacer::CloseQuestionPacer()
    : CloseQuestionPacer(kInterval,
                         platform::ShortenedByEnv("BRELVO_CLOSE_APPLICATION_LIMIT_MS", kLimit,
                                                  std::chrono::milliseconds(1))) {}

CloseQuestionPacer::CloseQuestionPacer(std::chrono::milliseconds interval,
                                       std::chrono::milliseconds limit,
                                       std::function<Clock::time_point()> now)
    : interval_(interval), limit_(limit), now_(std::move(now)) {}

CloseQuestionPacer::Answer CloseQuestionPacer::Next(const std::string& application) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto now = now_();
  if (!first_) {
    first_ = now;
    next_allowed_ = now + interval_;
    return Answer{};
  }
  if (now - *first_ >= limit_) {
    CLog::GetInstance().WriteFormat(
        "CloseQuestionPacer::Next -> {} still runs after {} s of questions; the installation ends",
        application, duration_cast<milliseconds>(now - *first_).count() / 1000);
    return Answer{false, milliseconds(0)};
  }
  const milliseconds wait =
      next_allowed_ > now ? duration_cast<milliseconds>(next_allowed_ - now) : milliseconds(0);
  next_allowed_ = now + wait + interval_;
  return Answer{true, wait};
}

}  // namespace brelvo
