/*
 * Sets up the worker's page server from the program's settings, with a send function that looks up
 * the proxy client on each call, so a client set after the server was made is still used.
 */
#include "core/pos/client/proxy_client.h"
#include "core/pos/controller/page_server.h"
#include "pkg/dirs.h"
#include "pkg/settings.h"

namespace pos::core::controller {

Result<std::shared_ptr<transport::HttpServer>> NewPageHttpServer(log::Logger& logger) {
  PageServerOptions opts;
  opts.assets_root = assetsRoot();
  opts.debug = DebugOn();
  opts.send = [](const Context& ctx, uint32_t type, std::string payload,
                 std::function<void(Result<std::string>)> done) {
    auto pc = client::DefaultProxyClient.load();
    // The error goes through done, so the caller gets its one answer on this path too.
    if (!pc) return done(Fail(client::ErrClientNotFound));
    pc->AsyncSendMsg(ctx, type, std::move(payload), std::move(done));
  };
  return NewPageHttpServerWith(opts, logger);
}

}  // namespace pos::core::controller
