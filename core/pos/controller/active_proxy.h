// The forwarding route: POST /active/v1/pos/<name> becomes a request on the proxy link.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "pkg/transport/http_server.h"
#include "pkg/xnet/config.h"
#include "pkg/xnet/session.h"

namespace pos::core::controller {

// The route's path pattern: anything after "/active/v1/pos/", slashes included.
inline constexpr const char* kActivePattern = "/active/v1/pos/(.*)";
// The largest body that fits in one frame of the proxy link; a larger one is refused before
// anything is sent, since the proxy service would refuse the frame and drop the link.
inline constexpr size_t kMaxBodyBytes = xnet::MaxRequestPayload(xnet::kDefaultMaxMsgSize);

// Sends one request on the proxy link; `done` gets the reply's payload or the error, once, on
// any thread.
using SendFunc = std::function<void(const Context& ctx, uint32_t type, std::string payload,
                                    std::function<void(Result<std::string>)> done)>;

// The handler of "POST /active/v1/pos/*any" for the server at `own_address` ("127.0.0.1:port").
// A body above kMaxBodyBytes answers 400 {"code":400,"msg":"request body too large: ..."}. A
// request whose Host is not `own_address`, or whose Origin (when present) is not
// "http://<own_address>", is refused with 403 before anything is sent. Otherwise the last path
// piece is looked up in the forwarding table (404 {"code":404,"msg":"not found resource"} when
// absent), the body goes unchanged to `send`, a failure answers 400 {"code":500,"msg":<error>},
// and a reply answers 200 {"code":200,"msg":"OK","data":<reply>} ("data" left out for an empty
// reply; a reply that is not JSON is a failure).
transport::HttpServer::AsyncHandler ActiveProxyHandle(std::string own_address, SendFunc send);

}  // namespace pos::core::controller
