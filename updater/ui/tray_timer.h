// Timers of the tray modes (the notifier's fade and show time, the tray icon's animation, the
// silent mode's pauses). They run on the GUI thread's event loop; tests swap in a clock that they
// advance themselves, so no test waits for real time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace brelvo {

// A repeating timer: after Start, `tick` runs once per period until Stop. Start on a running timer
// restarts it with the new period. Destroying the timer stops it.
class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;
  virtual void Start(std::chrono::milliseconds period) = 0;
  virtual void Stop() = 0;
  virtual bool IsActive() const = 0;
};

// Makes timers. Every timer runs its ticks on the thread that made it.
class TimerClock {
 public:
  virtual ~TimerClock() = default;
  virtual std::unique_ptr<RepeatingTimer> MakeTimer(std::function<void()> tick) = 0;

  // Runs `task` once after `delay` (through a timer that stops itself).
  void After(std::chrono::milliseconds delay, std::function<void()> task);

 private:
  std::vector<std::unique_ptr<RepeatingTimer>> once_;  // one-shot timers, kept until they fired
  int firing_ = 0;                                     // one-shot ticks that run now
};

// Timers of the Qt event loop of the calling thread.
TimerClock& QtTimerClock();

}  // namespace brelvo
