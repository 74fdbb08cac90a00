/*
 * Fetches a URL over http or https, either into memory with a size bound or straight into a file,
 * and holds the URL helpers for queries and file names. Both fetches share the same transfer
 * options and stop the transfer by returning false from the data callback, so they look at their
 * own reason before the transfer's error.
 */
#include "core/pkg/updater/http_client.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <memory>

#include "core/pkg/updater/files.h"
#include "platform/curl_session.h"
#include "platform/file_system.h"

namespace pos::updater {

namespace {

platform::CurlOptions OptionsFor(const std::string& url, const HttpOptions& opt) {
  platform::CurlOptions o;
  o.url = url;
  o.protocols = {"http", "https"};
  o.max_redirects = 10;
  o.total_timeout = opt.timeout;
  o.ca_file = opt.ca_file;
  // The environment names the CA file only when the settings give none; an empty variable counts
  // as unset.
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
    // The body never grows beyond max_body, so the subtraction cannot wrap. With a bound of 10 and
    // 8 bytes held, a chunk of 3 is refused and one of 2 is taken. A bound of 0 means no limit.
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
  auto file = platform::File::Open(path, platform::OpenMode::kCreateOrTruncate, 0666);
  if (!file) return Fail(PathError("open", path, file.error()));
  std::error_code write_err;
  auto r = platform::CurlFetch(OptionsFor(url, opt), [&](std::string_view data) {
    write_err = file->Write(data);
    return !write_err;
  });
  // Stopping the callback also makes the transfer fail, so the disk error is reported first as the
  // real cause.
  if (write_err) return Fail(PathError("write", path, write_err));
  if (!r) return Fail(FetchError(url, r.error()));
  std::error_code err = file->Sync();
  std::error_code closed = file->Close();
  if (err || (err = closed)) return Fail(PathError("sync", path, err));
  return {};
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  // Bytes are taken as unsigned, so UTF-8 text is escaped byte by byte: "é" becomes "%C3%A9".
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
  // A URL without a path gives "." and a bare root gives "/", so a caller that needs a file name
  // has to refuse both.
  if (path.empty()) return std::string(".");
  if (path == "/") return path;
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace pos::updater
