// One HTTP request as a route handler sees it, and the answer it fills in.
#pragma once

#include <boost/beast/http.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/send_file.h"

namespace pos::transport {

namespace http = boost::beast::http;

// Who answers a POST body that is over the route's limit or cannot be read: the server (413 or
// 400), or the route's handler, which then gets the request with body_too_large or read_error
// set. Either way the connection closes after the answer.
enum class BodyErrors { kServer, kHandler };

struct Request {
  http::request<http::string_body> msg;  // method, target, header fields and the body
  std::string path;                      // the target's path, percent-decoded
  std::string query;                     // the raw text after "?", empty without one
  std::vector<std::string> matches;      // the groups of the route's pattern
  std::string remote_addr;               // the client's address
  // Set when the body could not be read whole; the body then holds what arrived.
  std::string read_error;
  bool body_too_large = false;  // the body is longer than the route accepts

  std::string_view Method() const { return msg.method_string(); }
  bool HasHeader(std::string_view name) const { return msg.find(name) != msg.end(); }
  // The value of the first field of that name, empty without one.
  std::string Header(std::string_view name) const;
  const std::string& Body() const { return msg.body(); }
};

struct Response {
  int status = -1;  // -1 until a handler sets it
  http::fields headers;
  std::string body;
  // An open regular file sent as the body instead of `body`.
  std::shared_ptr<const platform::OpenFile> file;
  // Errors that handlers recorded; the access log shows them.
  std::vector<std::string> errors;

  void SetHeader(std::string_view name, std::string_view value) { headers.set(name, value); }
  std::string Header(std::string_view name) const;
  void SetContent(std::string content, std::string_view content_type) {
    body = std::move(content);
    headers.set(http::field::content_type, content_type);
  }
};

// Percent-decodes a URL path; false for a malformed escape or an encoded NUL.
bool DecodePath(std::string_view in, std::string& out);

}  // namespace pos::transport
