#include "core/pkg/updater/http_client.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/curl_session.h"

namespace pos::updater {

namespace {

platform::CurlOptions OptionsFor(const std::string& url, const HttpOptions& opt) {
  platform::CurlOptions o;
  o.url = url;
  o.protocols = {"http", "https"};
  o.max_redirects = 10;
  o.total_timeout = opt.timeout;
  o.ca_file = opt.ca_file;
  if (const char* env = std::getenv("SSL_CERT_FILE"); o.ca_file.empty() && env && *env) {
    o.ca_file = env;
  }
  return o;
}

Error FetchError(const std::string& url, const platform::CurlError& e) {
  return Error(fmt::format("Get \"{}\": {}", platform::UrlWithoutCredentials(url), e.message));
}

}  // namespace

Result<std::string> HttpGet(const std::string& url, const HttpOptions& opt) {
  std::string body;
  bool too_large = false;
  auto r = platform::CurlFetch(OptionsFor(url, opt), [&](std::string_view data) {
    if (opt.max_body > 0 && data.size() > opt.max_body - body.size()) {
      too_large = true;
      return false;
    }
    body.append(data);
    return true;
  });
  if (too_large) {
    return Fail(Error(fmt::format("Get \"{}\": answer larger than {} bytes refused",
                                  platform::UrlWithoutCredentials(url), opt.max_body)));
  }
  if (!r) return Fail(FetchError(url, r.error()));
  return body;
}

pos::Status HttpGetToFile(const std::string& url, const std::string& path, const HttpOptions& opt) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "wb"),
                                                       &std::fclose);
  if (!f) return Fail(Error(fmt::format("open {}: {}", path, std::strerror(errno))));
  int write_err = 0;
  auto r = platform::CurlFetch(OptionsFor(url, opt), [&](std::string_view data) {
    if (std::fwrite(data.data(), 1, data.size(), f.get()) == data.size()) return true;
    write_err = errno ? errno : EIO;
    return false;
  });
  bool flushed = std::fflush(f.get()) == 0;
  int flush_err = errno;
  bool closed = std::fclose(f.release()) == 0;
  if (write_err) return Fail(Error(fmt::format("write {}: {}", path, std::strerror(write_err))));
  if (!r) return Fail(FetchError(url, r.error()));
  if (!flushed || !closed) {
    return Fail(
        Error(fmt::format("write {}: {}", path, std::strerror(flush_err ? flush_err : EIO))));
  }
  return {};
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Result<std::string> UrlPathBase(const std::string& url) {
  auto parts = platform::ParseUrl(url);
  if (!parts) return Fail(Error(fmt::format("parse \"{}\": not a URL", url)));
  std::string path = parts->path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return std::string(".");
  if (path == "/") return path;
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace pos::updater
