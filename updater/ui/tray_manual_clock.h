// A clock for the tray modes' tests: timers tick only when the test advances the time.
#pragma once

#include <QtGlobal>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "updater/ui/tray_timer.h"

namespace brelvo::testing {

// Drops the offscreen platform's notes that it cannot raise windows or set their opacity (the
// notifier asks for both at every fade step); every other message passes on.
inline void QuietOffscreenWarnings() {
  static QtMessageHandler previous = nullptr;
  static bool installed = false;
  if (installed) return;
  installed = true;
  previous = qInstallMessageHandler(
      [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.startsWith(QLatin1String("This plugin does not support"))) return;
        if (previous != nullptr) previous(type, context, text);
      });
}

class ManualClock : public TimerClock {
 public:
  ManualClock() = default;
  // The one-shot timers of the base class end after this clock's members: they forget the clock.
  ~ManualClock() override {
    for (Timer* t : timers_) t->clock = nullptr;
  }

  std::int64_t Now() const { return now_; }

  // Moves the time on by `ms`, running every tick that falls due on the way, earliest first (ties
  // in the order the timers were made). Ticks may start, stop or destroy timers.
  void Advance(std::int64_t ms) {
    const std::int64_t target = now_ + ms;
    for (;;) {
      Timer* next = nullptr;
      for (Timer* t : timers_) {
        if (t->active && t->due <= target && (next == nullptr || t->due < next->due)) next = t;
      }
      if (next == nullptr) break;
      now_ = next->due;
      next->due += next->period;
      auto tick = next->tick;  // the tick may destroy its timer
      tick();
    }
    now_ = target;
  }

  // The number of timers that run now.
  int ActiveTimers() const {
    return static_cast<int>(
        std::count_if(timers_.begin(), timers_.end(), [](const Timer* t) { return t->active; }));
  }

  std::unique_ptr<RepeatingTimer> MakeTimer(std::function<void()> tick) override {
    return std::make_unique<Timer>(this, std::move(tick));
  }

 private:
  struct Timer : RepeatingTimer {
    Timer(ManualClock* c, std::function<void()> t) : clock(c), tick(std::move(t)) {
      clock->timers_.push_back(this);
    }
    ~Timer() override {
      if (clock != nullptr) std::erase(clock->timers_, this);
    }
    void Start(std::chrono::milliseconds p) override {
      period = std::max<std::int64_t>(1, p.count());
      due = clock->now_ + period;
      active = true;
    }
    void Stop() override { active = false; }
    bool IsActive() const override { return active; }

    ManualClock* clock;
    std::function<void()> tick;
    std::int64_t period = 1;
    std::int64_t due = 0;
    bool active = false;
  };

  std::int64_t now_ = 0;
  std::vector<Timer*> timers_;
};

}  // namespace brelvo::testing
