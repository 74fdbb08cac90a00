/*
 * A blocking HTTP client that keeps one connection open between requests. Send connects when
 * needed, lets Once do a single exchange, repeats it on a fresh connection if the old one proved
 * dead, and follows redirects if told to. Failures come back as an empty optional, while any HTTP
 * status counts as a result.
 */
#include "pkg/transport/testing/http_client.h"

namespace pos::transport::testing {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;

std::string HttpResult::Header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : std::string(it->value());
}

HttpClient::HttpClient(std::string host, int port)
    : host_(std::move(host)), port_(port), sock_(io_) {}

HttpClient::~HttpClient() {
  boost::system::error_code ignored;
  sock_.close(ignored);
}

bool HttpClient::Connect() {
  boost::system::error_code ec;
  sock_.close(ec);
  // Bytes left from the previous connection would otherwise be read as the start of the next
  // response.
  buf_.clear();
  sock_.connect({asio::ip::make_address(host_), static_cast<uint16_t>(port_)}, ec);
  if (ec) return false;
  sock_.set_option(tcp::no_delay(true), ec);
  return true;
}

// `sent_nothing` tells Send whether a failed exchange may be tried again.
std::optional<HttpResult> HttpClient::Once(http::verb method, const std::string& target,
                                           const std::string& body, const std::string& content_type,
                                           const Headers& headers, bool& sent_nothing) {
  sent_nothing = false;
  http::request<http::string_body> req(method, target, 11);
  bool host = false, chunked = false;
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, "Transfer-Encoding") && beast::iequals(v, "chunked")) {
      chunked = true;  // the body goes in chunks, its length unannounced
      continue;
    }
    req.insert(k, v);
    if (beast::iequals(k, "Host")) host = true;
  }
  if (!host) req.set(http::field::host, host_ + ":" + std::to_string(port_));
  if (!content_type.empty()) req.set(http::field::content_type, content_type);
  req.body() = body;
  if (chunked) {
    req.chunked(true);
  } else {
    // Sets Content-Length from the body, so the body must be in place before.
    req.prepare_payload();
  }
  boost::system::error_code ec;
  http::write(sock_, req, ec);
  if (ec) {
    sent_nothing = true;
    return std::nullopt;
  }
  http::response_parser<http::string_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  // A HEAD response may announce a length but carries no body; without this the read would wait
  // for one.
  parser.skip(method == http::verb::head);
  http::read(sock_, buf_, parser, ec);
  if (ec) {
    // A kept-alive connection that the server had closed already: nothing came back.
    sent_nothing = ec == http::error::end_of_stream || ec == asio::error::connection_reset;
    return std::nullopt;
  }
  auto res = parser.release();
  HttpResult out;
  out.status = static_cast<int>(res.result_int());
  out.body = std::move(res.body());
  for (const auto& f : res) out.headers.insert(f.name_string(), f.value());
  // The closed socket makes the next Send connect anew.
  if (!res.keep_alive()) sock_.close(ec);
  return out;
}

std::optional<HttpResult> HttpClient::Send(http::verb method, const std::string& target,
                                           std::string body, const std::string& content_type,
                                           const Headers& headers) {
  std::string at = target;
  // One request and at most 10 redirects; a chain that goes on longer gives no result.
  for (int hop = 0; hop <= 10; ++hop) {
    std::optional<HttpResult> r;
    // The second attempt always runs on a new connection, as a failure closes the socket.
    for (int attempt = 0; attempt < 2 && !r; ++attempt) {
      if (!sock_.is_open() && !Connect()) return std::nullopt;
      bool again = false;
      r = Once(method, at, body, content_type, headers, again);
      if (!r) {
        boost::system::error_code ignored;
        sock_.close(ignored);
        if (!again) return std::nullopt;
      }
    }
    if (!r || !follow_ || r->status < 300 || r->status >= 400 || r->Header("Location").empty()) {
      return r;
    }
    // Used as the target on the same host and port, so it is taken to be a path. The next request
    // is a GET without a body, whatever the first one was.
    at = r->Header("Location");
    method = http::verb::get;
    body.clear();
  }
  return std::nullopt;
}

}  // namespace pos::transport::testing
