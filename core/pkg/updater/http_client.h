// HTTP(S) GET for the version query and the bundle download, over the tree's libcurl transfer
// (platform/curl_session.h). Certificates are always verified; redirects are followed to http and
// https only, at most 10 times; a host under ".invalid" fails at once without a look-up.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "pkg/base/error.h"

namespace pos::updater {

struct HttpOptions {
  std::chrono::milliseconds timeout;  // for the whole exchange
  // Trusted roots (PEM). Empty: the system's, as OpenSSL names them for every TLS client of the
  // station: the file SSL_CERT_FILE names, when set, beside the system's store.
  std::string ca_file;
  size_t max_body = 0;  // HttpGet: the largest body taken; 0: no bound
};

// GETs `url` and gives the whole body, whatever the HTTP status. A body of more than
// `max_body` bytes is refused as soon as that many have arrived, without reading the rest.
Result<std::string> HttpGet(const std::string& url, const HttpOptions& opt);

// GETs `url` into `path` (created or truncated), whatever the HTTP status, and flushes the file to
// the disk. A failed transfer leaves what arrived so far in the file.
pos::Status HttpGetToFile(const std::string& url, const std::string& path, const HttpOptions& opt);

// The text escaped as one value of a URL query ("a b&c" -> "a+b%26c").
std::string QueryEscape(std::string_view s);

// The last element of the decoded path of an absolute URL, trailing slashes ignored ("." for an
// empty path, "/" for the root); fails on a URL that does not parse.
Result<std::string> UrlPathBase(const std::string& url);

}  // namespace pos::updater
