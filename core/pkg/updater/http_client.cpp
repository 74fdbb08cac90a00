#include "core/pkg/updater/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace pos::updater {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

Result<Easy> NewEasy(const std::string& url, const HttpOptions& opt) {
  GlobalInit();
  Easy c(curl_easy_init());
  if (!c) return Fail("http: cannot make a transfer handle");
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c.get(), CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(opt.timeout.count()));
  curl_easy_setopt(c.get(), CURLOPT_BUFFERSIZE, 128L * 1024L);
  if (!opt.ca_file.empty()) curl_easy_setopt(c.get(), CURLOPT_CAINFO, opt.ca_file.c_str());
  return c;
}

pos::Status Perform(CURL* c, const std::string& url) {
  char err[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
    return Fail(Error(fmt::format("Get \"{}\": {}", url, err[0] ? err : curl_easy_strerror(rc))));
  }
  return {};
}

size_t AppendBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

struct FileSink {
  std::FILE* f = nullptr;
  int err = 0;
};

size_t WriteFileBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  size_t len = size * n;
  if (std::fwrite(data, 1, len, sink->f) != len) {
    sink->err = errno ? errno : EIO;
    return 0;
  }
  return len;
}

}  // namespace

Result<std::string> HttpGet(const std::string& url, const HttpOptions& opt) {
  auto c = NewEasy(url, opt);
  if (!c) return Fail(c.error());
  std::string body;
  curl_easy_setopt(c->get(), CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(c->get(), CURLOPT_WRITEDATA, &body);
  if (auto st = Perform(c->get(), url); !st) return Fail(st.error());
  return body;
}

pos::Status HttpGetToFile(const std::string& url, const std::string& path, const HttpOptions& opt) {
  auto c = NewEasy(url, opt);
  if (!c) return Fail(c.error());
  FileSink sink;
  sink.f = std::fopen(path.c_str(), "wb");
  if (!sink.f) return Fail(Error(fmt::format("open {}: {}", path, std::strerror(errno))));
  curl_easy_setopt(c->get(), CURLOPT_WRITEFUNCTION, WriteFileBody);
  curl_easy_setopt(c->get(), CURLOPT_WRITEDATA, &sink);
  auto st = Perform(c->get(), url);
  bool flushed = std::fflush(sink.f) == 0;
  int flush_err = errno;
  bool closed = std::fclose(sink.f) == 0;
  if (sink.err) return Fail(Error(fmt::format("write {}: {}", path, std::strerror(sink.err))));
  if (!st) return st;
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
  GlobalInit();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return Fail("parse url: out of memory");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return Fail(Error(fmt::format("parse \"{}\": {}", url, curl_url_strerror(rc))));
  }
  char* raw = nullptr;
  if (CURLUcode rc = curl_url_get(u.get(), CURLUPART_PATH, &raw, CURLU_URLDECODE);
      rc != CURLUE_OK) {
    return Fail(Error(fmt::format("parse \"{}\": {}", url, curl_url_strerror(rc))));
  }
  std::string path(raw);
  curl_free(raw);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return std::string(".");
  if (path == "/") return path;
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace pos::updater
