// The page handler of the main window: binding, login, restart and release requests, settings,
// printers, and messages to the secondary window and to the proxy service.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/pos/page/handler.h"

namespace pos::core::page {

// Connects and logs in to the proxy service with the page's token (the first login of a run).
using InitProxyFunc = std::function<Status(log::Logger& lg, const std::string& token)>;

// Time limits of the store for the main window's events ("event.page.init" has the shorter).
inline constexpr std::chrono::milliseconds kStoreLimit{3000};
inline constexpr std::chrono::milliseconds kInitStoreLimit{1000};

// The main window's handler. `host_port` is the loopback server's address; `lg` must outlive
// the handler.
tovarine::OptMessageHandler NewMainMsgHandler(std::string host_port, log::Logger& lg,
                                              InitProxyFunc init_proxy, SendToProxyFunc send);

// The same handler as a page handler, for tests.
HandlerFunc NewMainPageHandler(std::string host_port, log::Logger& lg, InitProxyFunc init_proxy,
                               SendToProxyFunc send);

// Where the secondary window goes on a primary display of `width` × `height`: 400 from the right
// edge, centred vertically (integer division, toward zero).
std::pair<int64_t, int64_t> SecondaryPosition(int64_t width, int64_t height);

}  // namespace pos::core::page
