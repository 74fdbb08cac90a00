#include "core/pos/controller/active_proxy.h"

#include <fmt/format.h>

#include "core/pos/controller/path_to_crc.h"
#include "core/pos/controller/response.h"

namespace pos::core::controller {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

// The answer; `body.data`, when set, is valid JSON (checked by the caller).
transport::Response Answer(int status, const Response& body) {
  transport::Response res;
  res.status = status;
  res.SetContent(EncodeResponse(body).value_or("{}"), kJsonType);
  return res;
}

}  // namespace

transport::HttpServer::AsyncHandler ActiveProxyHandle(std::string own_address, SendFunc send) {
  return [own_address = std::move(own_address), send = std::move(send)](
             const Context& ctx, transport::Request& req, transport::Responder answer) {
    // 1. The whole body, when it fits in one frame.
    if (req.body_too_large) {
      return answer(Answer(
          400, Response{400,
                        fmt::format("request body too large: at most {} bytes fit in one frame",
                                    kMaxBodyBytes),
                        std::nullopt}));
    }
    if (!req.read_error.empty()) return answer(Answer(400, Response{400, req.read_error, {}}));
    // Only the station's own pages may use the route: a page of another site (or a name that
    // resolves to this address) must not reach the proxy link.
    if (req.Header("Host") != own_address) {
      return answer(Answer(403, Response{403, "forbidden host", std::nullopt}));
    }
    if (req.HasHeader("Origin") && req.Header("Origin") != "http://" + own_address) {
      return answer(Answer(403, Response{403, "forbidden origin", std::nullopt}));
    }
    // 2./3. The last piece of the path names the route.
    std::string_view path = req.path;
    std::string_view name = path.substr(path.rfind('/') + 1);
    auto type = LookupCrc(name);
    if (!type) return answer(Answer(404, Response{404, "not found resource", std::nullopt}));
    // 4./5. Forward the body unchanged; the answer goes out when the reply comes.
    send(ctx, *type, std::move(req.msg.body()), [answer](Result<std::string> reply) {
      if (!reply) return answer(Answer(400, Response{500, reply.error().Text(), std::nullopt}));
      // 6. Embed the reply as the same JSON value.
      if (reply->empty()) return answer(Answer(200, Response{200, "OK", std::nullopt}));
      if (!IsJson(*reply)) {
        std::string why = "invalid JSON in reply payload";
        auto res = Answer(400, Response{500, why, std::nullopt});
        res.errors.push_back(why);
        return answer(std::move(res));
      }
      answer(Answer(200, Response{200, "OK", std::move(*reply)}));
    });
  };
}

}  // namespace pos::core::controller
