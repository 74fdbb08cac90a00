#include "updater/core/close_question_pacer.h"

#include <cstdlib>
#include <utility>

#include "updater/core/log.h"

namespace brelvo {

namespace {

std::chrono::milliseconds LimitFromEnvironment() {
  const char* text = std::getenv("BRELVO_CLOSE_APPLICATION_LIMIT_MS");
  if (text == nullptr || *text == '\0') return CloseQuestionPacer::kLimit;
  char* end = nullptr;
  const long long ms = std::strtoll(text, &end, 10);
  if (*end != '\0' || ms <= 0 || ms >= CloseQuestionPacer::kLimit.count()) {
    return CloseQuestionPacer::kLimit;
  }
  return std::chrono::milliseconds(ms);
}

}  // namespace

CloseQuestionPacer::CloseQuestionPacer() : CloseQuestionPacer(kInterval, LimitFromEnvironment()) {}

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
