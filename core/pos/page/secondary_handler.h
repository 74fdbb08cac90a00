// The page handler of the secondary window.
#pragma once

#include "core/pos/page/handler.h"

namespace pos::core::page {

// Handles "window.cmd.show", "event.page.setHeight", "event.page.listPrinter",
// "event.page.forwardEvent", "event.page.sendBroadcast" and "event.page.setIgnoreMouseEvents";
// every other event goes on to the built-in window commands. `lg` must outlive the handler.
tovarine::OptMessageHandler NewSecondaryHandler(log::Logger& lg, SendToProxyFunc send);

// The same handler as a page handler, for tests.
bool HandleSecondary(log::Logger& lg, const SendToProxyFunc& send, tovarine::Operation& op,
                     const tovarine::MessageIn& msg, tovarine::PayloadAck& ack);

}  // namespace pos::core::page
