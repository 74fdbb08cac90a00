// Routing of page messages: decode, ask the window's handler chain, answer with the event name
// followed by ".callback" (or "error" when the handler failed).
#pragma once

#include <memory>

#include "bridge/window.h"
#include "pkg/base/log/logger.h"
#include "pkg/tovarine/options.h"

namespace pos::tovarine {

// The message listener of one window: decode failures and handler errors are logged (secrets
// masked); the answer is a MessageOut only when the handler gave an answer value.
bridge::ListenerMessage handleMessages(std::weak_ptr<Operation> window, MessageHandler handler,
                                       pos::log::Logger* lg);

}  // namespace pos::tovarine
