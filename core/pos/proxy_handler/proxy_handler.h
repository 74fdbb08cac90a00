// Pushes of the proxy service: page events for the main and secondary windows, print jobs and
// the release check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"
#include "pkg/xnet/message.h"

namespace pos::core::proxy_handler {

// Push types with a fixed meaning.
inline constexpr uint32_t kBroadcastPush = 0x60002002;
inline constexpr uint32_t kPrintPush = 0xa0000011;
inline constexpr uint32_t kVersionPush = 0xa0002011;

// Pushes of each kind that wait for their queue's task (the one it handles not counted); one
// more is refused.
inline constexpr size_t kPagePushQueue = 256;   // page events and broadcasts
inline constexpr size_t kPrintPushQueue = 64;   // print jobs
inline constexpr size_t kVersionPushQueue = 4;  // release checks
inline constexpr size_t kOtherPushQueue = 64;   // types without a meaning: only logged

// The release check that the version push runs; set by the worker's start-up. While it is
// empty the version push does nothing.
void SetCheckVersionUpdateFn(std::function<void(log::Logger&)> fn);

// The link's quick handler: takes every push on the link's own thread into the bounded queue of
// its kind (page events and broadcasts, print jobs, release checks, the rest), whose task handles
// them with HandlePush one at a time and in order; a push that finds its queue full is refused
// and counted in the log (PushQueue). So a flood of pushes holds no task each, and the link's
// reading, its pings and the replies to requests never wait for push handling. Gives true.
bool ReceiveQuickPush(log::Logger& lg, const xnet::MessagePtr& msg);

// The handler of one push, on the calling thread: maps the push's type to a page event, a print
// job or the release check, and sends no reply. Failures are caught and logged ("handler panic,
// ..."); the result is the handling's error, which nobody answers.
Status HandlePush(log::Logger& lg, const xnet::Message& msg);

// Sends "event.page.accountChanged" with the login reply's payload text to every window; every
// window is tried, and the last failure is returned.
Status AccountChange(std::string_view payload);

}  // namespace pos::core::proxy_handler
