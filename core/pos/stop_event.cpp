/*
 * Carries a request to end the worker over a named event and turns the event's system errors into
 * the program's own errors. listenStopEvent waits in slices instead of once without limit, so that
 * it can also notice its stop token, and calls Stop on the application when the event is set.
 */
#include "core/pos/stop_event.h"

#include <cerrno>
#include <thread>

#include "core/pos/logger.h"

namespace pos::core {

Result<std::unique_ptr<StopEvent>> CreateStopEvent() {
  auto ev = StopEvent::Create(kStopEventName);
  if (!ev) return Fail(Error::FromCode(ev.error()));
  return std::move(*ev);
}

Status SignalStopEvent() {
  std::error_code err = StopEvent::Set(kStopEventName);
  if (!err) return {};
  // These two codes are taken to mean that no worker owns the event, so they get the hint in front
  // of the system error; other codes pass without it.
  if (err == std::errc::connection_refused || err == std::errc::no_such_file_or_directory) {
    return Fail(Wrap("无法打开停止事件，程序可能未运行", Error::FromCode(err)));
  }
  return Fail(Error::FromCode(err));
}

Result<bool> WaitForStopEvent(StopEvent& event, std::chrono::milliseconds limit) {
  auto r = event.Wait(limit);
  if (!r) return Fail(Error::FromCode(r.error()));
  return *r;
}

void listenStopEvent(app::Application& app, StopEvent& event, std::stop_token stop,
                     std::chrono::milliseconds slice) {
  for (;;) {
    // Checked once per round: a request made during a wait is seen when the wait ends.
    if (stop.stop_requested()) return;
    auto set = WaitForStopEvent(event, slice);
    if (!set) {
      l().Errorf("监听停止事件失败: {}", set.error());
      // A wait that fails at once would otherwise spin.
      std::this_thread::sleep_for(slice);
      continue;
    }
    if (*set) break;
  }
  l().Info("收到停止信号，正在关闭程序...");
  if (auto st = app.Stop(); !st) l().Errorf("关闭程序失败: {}", st.error());
}

}  // namespace pos::core
