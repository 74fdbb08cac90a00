// The answers that the hidden and very silent interfaces give by themselves to the
// close-application question. With CLOSEAPPLICATION "user" the installation asks again after
// every Yes while the application still runs; answered at once, that would repeat without end.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace brelvo {

class CloseQuestionPacer {
 public:
  // At most one Yes a second; after this long of questions the answer is No, so that the
  // installation ends with the close-application error and the run rolls back.
  static constexpr std::chrono::milliseconds kInterval{1000};
  static constexpr std::chrono::milliseconds kLimit{std::chrono::minutes(3)};

  // The limit is kLimit, or a shorter one in milliseconds that the environment variable
  // BRELVO_CLOSE_APPLICATION_LIMIT_MS gives (tests of the whole program shorten it so).
  using Clock = std::chrono::steady_clock;
  CloseQuestionPacer();
  // `now` reads the clock that times the questions (tests give their own).
  CloseQuestionPacer(std::chrono::milliseconds interval, std::chrono::milliseconds limit,
                     std::function<Clock::time_point()> now = Clock::now);

  struct Answer {
    bool yes = true;
    std::chrono::milliseconds wait{0};  // how long to wait before giving it
  };
  // The answer to the next close-application question, timed from the first one; the No is logged
  // once with the application's name.
  Answer Next(const std::string& application);

  std::chrono::milliseconds Limit() const { return limit_; }

 private:
  std::chrono::milliseconds interval_;
  std::chrono::milliseconds limit_;
  std::function<Clock::time_point()> now_;
  std::optional<Clock::time_point> first_;
  Clock::time_point next_allowed_{};
};

}  // namespace brelvo
