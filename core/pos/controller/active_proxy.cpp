#include "core/pos/controller/active_proxy.h"

#include <fmt/format.h>

#include "core/pos/controller/path_to_crc.h"
#include "core/pos/controller/response.h"
#include "pkg/transport/access_log.h"

namespace pos::core::controller {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

// Writes the answer; `body.data`, when set, is valid JSON (checked by the caller).
void Answer(httplib::Response& res, int status, const Response& body) {
  res.status = status;
  res.set_content(EncodeResponse(body).value_or("{}"), kJsonType);
}

}  // namespace

transport::HttpServer::ReaderHandler ActiveProxyHandle(std::string own_address, SendFunc send) {
  return [own_address = std::move(own_address), send = std::move(send)](
             const Context& ctx, const httplib::Request& req, httplib::Response& res,
             const httplib::ContentReader& reader) {
    // 1. The whole body, up to the limit.
    std::string body;
    bool too_large = false;
    bool read_ok = reader([&](const char* data, size_t len) {
      if (body.size() + len > kMaxBodyBytes) {
        too_large = true;
        return false;
      }
      body.append(data, len);
      return true;
    });
    if (too_large) {
      res.set_header("Connection", "close");
      return Answer(res, 400, Response{400, "request body too large", std::nullopt});
    }
    if (!read_ok) {
      res.set_header("Connection", "close");
      return Answer(res, 400, Response{400, "unexpected EOF", std::nullopt});
    }
    // Only the station's own pages may use the route: a page of another site (or a name that
    // resolves to this address) must not reach the proxy link.
    if (req.get_header_value("Host") != own_address) {
      return Answer(res, 403, Response{403, "forbidden host", std::nullopt});
    }
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + own_address) {
      return Answer(res, 403, Response{403, "forbidden origin", std::nullopt});
    }
    // 2./3. The last piece of the path names the route.
    std::string_view path = req.path;
    std::string_view name = path.substr(path.rfind('/') + 1);
    auto type = LookupCrc(name);
    if (!type) return Answer(res, 404, Response{404, "not found resource", std::nullopt});
    // 4./5. Forward the body unchanged.
    auto reply = send(ctx, *type, body);
    if (!reply) return Answer(res, 400, Response{500, reply.error().Text(), std::nullopt});
    // 6. Embed the reply as the same JSON value.
    if (reply->empty()) return Answer(res, 200, Response{200, "OK", std::nullopt});
    if (!IsJson(*reply)) {
      std::string why = "invalid JSON in reply payload";
      transport::NoteRequestError(why);
      return Answer(res, 400, Response{500, why, std::nullopt});
    }
    Answer(res, 200, Response{200, "OK", std::move(*reply)});
  };
}

}  // namespace pos::core::controller
