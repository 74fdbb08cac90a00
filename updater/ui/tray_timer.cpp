/*
 * Puts the timer interfaces on top of QTimer, so ticks need a running event loop. One-shot tasks
 * are built from repeating timers that stop themselves, which lets After work with any clock that
 * supplies MakeTimer.
 */
#include "updater/ui/tray_timer.h"

#include <QTimer>
#include <algorithm>

namespace brelvo {
namespace {

class QtRepeatingTimer : public RepeatingTimer {
 public:
  explicit QtRepeatingTimer(std::function<void()> tick) {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
  }
  void Start(std::chrono::milliseconds period) override { timer_.start(period); }
  void Stop() override { timer_.stop(); }
  bool IsActive() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};

class QtClock : public TimerClock {
 public:
  std::unique_ptr<RepeatingTimer> MakeTimer(std::function<void()> tick) override {
    return std::make_unique<QtRepeatingTimer>(std::move(tick));
  }
};

}  // namespace

void TimerClock::After(std::chrono::milliseconds delay, std::function<void()> task) {
  // Fired one-shot timers are dropped when the next one is made, never while one of them ticks.
  if (firing_ == 0) std::erase_if(once_, [](const auto& t) { return !t->IsActive(); });
  // The tick must stop its own timer, which exists only once MakeTimer has returned; this shared
  // slot is filled before Start. It holds a plain pointer, so the timer does not own itself.
  auto holder = std::make_shared<RepeatingTimer*>(nullptr);
  auto timer = MakeTimer([this, holder, task = std::move(task)] {
    (*holder)->Stop();
    // A count, not a flag: a task that runs an event loop can let another one-shot fire inside it.
    ++firing_;
    task();
    --firing_;
  });
  *holder = timer.get();
  timer->Start(delay);
  once_.push_back(std::move(timer));
}

TimerClock& QtTimerClock() {
  static QtClock clock;
  return clock;
}

}  // namespace brelvo
