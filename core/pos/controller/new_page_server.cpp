#include "core/pos/client/proxy_client.h"
#include "core/pos/controller/page_server.h"
#include "pkg/dirs.h"
#include "pkg/settings.h"

namespace pos::core::controller {

Result<std::shared_ptr<transport::HttpServer>> NewPageHttpServer(log::Logger& logger) {
  PageServerOptions opts;
  opts.assets_root = assetsRoot();
  opts.debug = DebugOn();
  opts.send = [](const Context& ctx, uint32_t type,
                 std::string_view payload) -> Result<std::string> {
    auto pc = client::DefaultProxyClient.load();
    if (!pc) return Fail(client::ErrClientNotFound);
    return pc->SendMsg(ctx, type, std::string(payload));
  };
  return NewPageHttpServerWith(opts, logger);
}

}  // namespace pos::core::controller
