// A small synchronous HTTP/1.1 client over one kept-alive connection, for tests and benchmarks:
// the request as given, the whole answer back.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/base/asio/asio.h"

namespace pos::transport::testing {

namespace http = boost::beast::http;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResult {
  int status = 0;
  std::string body;
  http::fields headers;
  std::string Header(std::string_view name) const;
};

class HttpClient {
 public:
  HttpClient(std::string host, int port);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One request; none when no answer came (the connection is then opened again for the next).
  // A "Host" among `headers` replaces the default "host:port".
  std::optional<HttpResult> Send(http::verb method, const std::string& target, std::string body,
                                 const std::string& content_type, const Headers& headers);
  std::optional<HttpResult> Get(const std::string& target, const Headers& headers = {}) {
    return Send(http::verb::get, target, "", "", headers);
  }
  std::optional<HttpResult> Head(const std::string& target) {
    return Send(http::verb::head, target, "", "", {});
  }
  std::optional<HttpResult> Post(const std::string& target, std::string body,
                                 const std::string& content_type, const Headers& headers = {}) {
    return Send(http::verb::post, target, std::move(body), content_type, headers);
  }

  // Follows redirects (at most 10) with GET.
  void set_follow_location(bool on) { follow_ = on; }

 private:
  bool Connect();
  std::optional<HttpResult> Once(http::verb method, const std::string& target,
                                 const std::string& body, const std::string& content_type,
                                 const Headers& headers, bool& sent_nothing);

  std::string host_;
  int port_;
  bool follow_ = false;
  asio::io_context io_;
  asio::ip::tcp::socket sock_;
  boost::beast::flat_buffer buf_;
};

}  // namespace pos::transport::testing
