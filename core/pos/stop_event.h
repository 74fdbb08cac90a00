// The named stop event: the stopper sets it, the worker's waiter stops the application.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

#include "pkg/app/application.h"
#include "pkg/base/error.h"
#include "platform/named_object.h"

namespace pos::core {

inline constexpr const char* kStopEventName = "zvk_pos_stop_event";

// How long one wait of the waiter lasts before it waits again.
inline constexpr std::chrono::milliseconds kStopWaitSlice{1000};

using StopEvent = platform::NamedEvent;

// Creates the session's stop event, not set (manual reset). Fails with the system error.
Result<std::unique_ptr<StopEvent>> CreateStopEvent();

// Sets the stop event of the session's worker. Fails with
// "无法打开停止事件，程序可能未运行: <system error>" when no worker owns it, and with the system
// error when setting it fails.
Status SignalStopEvent();

// Waits at most `limit`: true when the event is set, false at the limit, the system error when
// the wait fails.
Result<bool> WaitForStopEvent(StopEvent& event, std::chrono::milliseconds limit);

// The waiter: waits in slices until the event is set (a failed wait is logged and retried), then
// logs "收到停止信号，正在关闭程序..." and stops the application. Also returns, doing nothing,
// once `stop` is requested (the worker is ending another way).
void listenStopEvent(app::Application& app, StopEvent& event, std::stop_token stop,
                     std::chrono::milliseconds slice = kStopWaitSlice);

}  // namespace pos::core
