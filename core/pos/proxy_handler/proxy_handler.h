// Pushes of the proxy service: page events for the main and secondary windows, print jobs and
// the release check.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"
#include "pkg/xnet/client.h"
#include "pkg/xnet/message.h"

namespace pos::core::proxy_handler {

// Push types with a fixed meaning.
inline constexpr uint32_t kBroadcastPush = 0x60002002;
inline constexpr uint32_t kPrintPush = 0xa0000011;
inline constexpr uint32_t kVersionPush = 0xa0002011;

// The release check that the version push runs; set by the worker's start-up. While it is
// empty the version push does nothing.
void SetCheckVersionUpdateFn(std::function<void(log::Logger&)> fn);

// The link's handler of one push (run on a task of its own): maps the push's type to a page
// event, a print job or the release check, and sends no reply. Failures are caught and logged;
// the result is the handling's error, which the link ignores.
Status ReceiveProxyHandle(log::Logger& lg, const xnet::MessagePtr& msg,
                          xnet::ProxySession& session);

// The link's quick handler: takes print pushes on the link's own thread into the print task's
// bounded queue (PrintQueue), which handles them with HandlePush one at a time, so that a flood
// of them holds no task each; gives false for every other push.
bool ReceiveQuickPush(log::Logger& lg, const xnet::MessagePtr& msg);

// ReceiveProxyHandle without the session, which it does not use.
Status HandlePush(log::Logger& lg, const xnet::Message& msg);

// Sends "event.page.accountChanged" with the login reply's payload text to every window; every
// window is tried, and the last failure is returned.
Status AccountChange(std::string_view payload);

}  // namespace pos::core::proxy_handler
