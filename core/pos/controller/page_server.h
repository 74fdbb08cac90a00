// The registry of servers and the worker's page server (front-end files and the forwarding route).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/pos/controller/active_proxy.h"
#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"
#include "pkg/transport/http_server.h"

namespace pos::core::controller {

// The name under which the page server is registered.
inline constexpr const char* kPageServerName = "page_http";

// What the page server is made of.
struct PageServerOptions {
  std::string assets_root;  // the front end is served from <assets_root>/dist under /assets
  bool debug = false;       // the router's debug diagnostics
  SendFunc send;            // the proxy link
};

// The server registered under `name`, or none.
std::shared_ptr<transport::HttpServer> GetSvr(std::string_view name);

// Makes a page server on 127.0.0.1 at a port the system chooses, not registered.
Result<std::shared_ptr<transport::HttpServer>> MakePageServer(const PageServerOptions& opts,
                                                              log::Logger& logger);

// The page server of the process: made once (concurrent first calls make one) and registered
// as "page_http"; later calls give the same server.
Result<std::shared_ptr<transport::HttpServer>> NewPageHttpServerWith(const PageServerOptions& opts,
                                                                     log::Logger& logger);

// Forgets every registered server. For tests.
void ResetServersForTests();

// NewPageHttpServerWith for the worker: the front end of assetsRoot(), the router's debug mode
// when the build's `debug` is "1", and the forwarding through DefaultProxyClient ("client not
// found" before the first login).
Result<std::shared_ptr<transport::HttpServer>> NewPageHttpServer(log::Logger& logger);

}  // namespace pos::core::controller
