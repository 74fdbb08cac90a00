#include "updater/update/http_file_object.h"

#include <curl/curl.h>

#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "updater/core/address_masking.h"
#include "updater/core/log.h"
#include "updater/core/prompt.h"
#include "updater/core/settings.h"
#include "updater/core/thread_messages.h"
#include "updater/update/proxy_settings.h"

namespace brelvo {

namespace {

using platform::CurlFailure;

// The proxy for the address's scheme from a server text that may name one per scheme
// ("http=h:3128;https=h:3129").
std::string ProxyForScheme(const std::string& server, const std::string& scheme) {
  if (server.find('=') == std::string::npos) return server;
  std::string first;
  std::size_t start = 0;
  while (start <= server.size()) {
    std::size_t end = server.find_first_of("; ", start);
    std::string entry = server.substr(start, end == std::string::npos ? end : end - start);
    auto eq = entry.find('=');
    if (eq != std::string::npos) {
      if (first.empty()) first = entry.substr(eq + 1);
      if (entry.substr(0, eq) == scheme) return entry.substr(eq + 1);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return first;
}

// A bypass list ("a.example;*.corp <local>") in the comma form libcurl reads.
std::string NoProxyList(const std::string& bypass) {
  std::string out;
  std::size_t start = 0;
  while (start < bypass.size()) {
    std::size_t end = bypass.find_first_of(";, \t", start);
    std::string entry = bypass.substr(start, end == std::string::npos ? end : end - start);
    if (entry == "<local>") entry = "localhost,127.0.0.1,::1";
    if (entry.starts_with("*.")) entry.erase(0, 1);
    if (!entry.empty()) out += (out.empty() ? "" : ",") + entry;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string ProxyInfoLine(const ProxyInfo& info) {
  return fmt::format("PROXY_INFO: [connection type => {}] [proxy server => {}] [bypass list => {}]",
                     ProxyTypeName(info.access_type),
                     MaskAddress(info.proxy_server, AddressUse::kProxy), info.bypass_list);
}

// The size an answer gives as GetRemoteSize does; none for an answer other than 2xx.
std::optional<std::int64_t> AnsweredSize(const platform::CurlResponse& answer) {
  long status = answer.proxy_connect_status >= 300 ? answer.proxy_connect_status : answer.status;
  if (status < 200 || status > 299) return std::nullopt;
  return answer.content_length >= 0 ? answer.content_length : 0;
}

unsigned long AuthSchemes(const std::vector<std::string>& offered) {
  unsigned long mask = 0;
  for (const std::string& s : offered) {
    if (s == "basic") mask |= CURLAUTH_BASIC;
    if (s == "digest") mask |= CURLAUTH_DIGEST;
    if (s == "ntlm") mask |= CURLAUTH_NTLM;
    if (s == "negotiate") mask |= CURLAUTH_NEGOTIATE;
  }
  return mask;
}

}  // namespace

CHttpFileObject::~CHttpFileObject() {
  // The worker's thread must not run while the members go.
  PostQuit();
  Wait();
}

void CHttpFileObject::SetCaFile(const std::string& path) { ca_file_ = path; }

bool CHttpFileObject::Open(const std::string& url, const std::string& proxy_user,
                           const std::string& proxy_password, const std::string& http_user,
                           const std::string& http_password) {
  return OpenRequest(false, url, proxy_user, proxy_password, http_user, http_password);
}

bool CHttpFileObject::OpenForQuery(const std::string& url, const std::string& proxy_user,
                                   const std::string& proxy_password, const std::string& http_user,
                                   const std::string& http_password) {
  if (!OpenRequest(true, url, proxy_user, proxy_password, http_user, http_password)) return false;
  if (GetStatus() != 405 && GetStatus() != 501) return true;
  head_only_ = false;
  return Connect();
}

bool CHttpFileObject::OpenRequest(bool head_only, const std::string& url,
                                  const std::string& proxy_user, const std::string& proxy_password,
                                  const std::string& http_user, const std::string& http_password) {
  if (request_) Close();
  url_ = url;
  proxy_user_ = proxy_user;
  proxy_password_ = proxy_password;
  http_user_ = http_user;
  http_password_ = http_password;
  head_only_ = head_only;
  return Connect();
}

void CHttpFileObject::Close() {
  request_.reset();
  answer_ = platform::CurlResponse{};
  send_error_.reset();
}

bool CHttpFileObject::Connect() {
  Close();
  sends_ = 0;
  auth_user_.clear();
  auth_password_.clear();
  auth_schemes_ = 0;
  const ProxyInfo info = ResolveProxy(url_);
  CLog& log = CLog::GetInstance();
  log.WriteLine(ProxyInfoLine(info));
  auto parts = platform::ParseUrl(url_);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) {
    return false;
  }
  proxy_server_.clear();
  bypass_list_.clear();
  if (!info.proxy_server.empty()) {
    if (info.access_type != ACCESS_PROXY && info.access_type != ACCESS_DIRECT &&
        info.access_type != ACCESS_PRECONFIG) {
      log.WriteFormat("PROXY_INFO: no proxy used because of exception {}",
                      "the access type " + std::to_string(info.access_type) + " is not valid");
    } else if (info.access_type == ACCESS_PROXY) {
      proxy_server_ = ProxyForScheme(info.proxy_server, parts->scheme);
      bypass_list_ = NoProxyList(info.bypass_list);
      if (auto probe = platform::CurlTransfer::Make(RequestOptions()); !probe) {
        proxy_server_.clear();
        bypass_list_.clear();
        if (platform::CurlTransfer::Make(RequestOptions())) {
          log.WriteFormat("PROXY_INFO: no proxy used because of exception {}",
                          probe.error().message.substr(0, 255));
        }
      }
    }
  }
  SendRequestWithRetry();
  return request_ != nullptr;
}

ProxyInfo CHttpFileObject::ResolveProxy(const std::string& url) {
  const CProxySettings& proxies = CProxySettings::GetInstance();
  const int type = proxies.GetProxyType();
  auto parts = platform::ParseUrl(url);
  ProxyInfo info;
  if ((type != PROXY_AUTODETECT && type != PROXY_AUTOCONFIGURL) || !parts) {
    proxies.Resolve(url, &info);
    return info;
  }
  const std::string server =
      parts->scheme + "://" + parts->host + ":" + std::to_string(parts->port);
  auto [known, fresh] = system_proxies_.try_emplace(server);
  if (fresh) proxies.Resolve(url, &known->second);
  return known->second;
}

platform::CurlOptions CHttpFileObject::DirectOptions(const std::string& url,
                                                     const std::string& http_user,
                                                     const std::string& http_password) const {
  platform::CurlOptions o;
  o.url = url;
  o.protocols = {"http", "https"};
  ApplyTimeouts(&o);
  o.max_redirects = 5;
  // Credentials written into the address win over the configured ones.
  if (auto parts = platform::ParseUrl(url); parts && parts->user.empty()) {
    o.user = http_user;
    o.password = http_password;
  }
  o.ca_file = ca_file_;
  o.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
  o.fetch_file_time = true;
  o.connections = connections_;
  return o;
}

platform::CurlOptions CHttpFileObject::RequestOptions() const {
  platform::CurlOptions o = DirectOptions(url_, http_user_, http_password_);
  o.proxy = proxy_server_;
  o.no_proxy = bypass_list_;
  o.proxy_user = auth_user_;
  o.proxy_password = auth_password_;
  o.proxy_auth = auth_schemes_;
  o.head_only = head_only_;
  return o;
}

void CHttpFileObject::PrefetchSizes(const std::vector<std::string>& urls,
                                    const std::string& http_user,
                                    const std::string& http_password) {
  prefetched_.clear();
  struct Item {
    std::optional<platform::CurlOptions> request;  // none: left to the ordinary query
    std::string proxy_line;
    std::optional<std::int64_t> size;
  };
  std::vector<Item> items(urls.size());
  std::mutex mu;
  std::condition_variable resolved;
  std::size_t ready = 0;  // items resolved so far, guarded by mu
  std::size_t next = 0;   // the next item to ask, guarded by mu
  bool resolving = true;  // guarded by mu
  std::atomic<bool> give_up{false};

  auto ask = [&] {
    // Each asker keeps connections of its own: libcurl does not support one connection cache in
    // use on several threads at once (a connection it closes to stay within its bound is not
    // guarded).
    const std::shared_ptr<platform::CurlConnectionCache> own =
        platform::CurlConnectionCache::Make();
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mu);
        resolved.wait(lock, [&] { return next < ready || !resolving || give_up.load(); });
        if (next >= ready || give_up.load()) return;
        i = next++;
      }
      Item& item = items[i];
      if (!item.request) continue;
      item.request->connections = own;
      auto made = platform::CurlTransfer::Make(*item.request);
      if (!made) continue;
      auto sent = (*made)->Begin();
      if (sent) {
        item.size = AnsweredSize((*made)->Response());
      } else if (sent.error().kind == CurlFailure::kConnect ||
                 sent.error().kind == CurlFailure::kTimeout) {
        give_up.store(true);
        resolved.notify_all();
      }
    }
  };
  std::vector<std::thread> askers;
  const std::size_t count = std::min<std::size_t>(kPrefetchConnections, urls.size());
  for (std::size_t t = 0; t < count; ++t) askers.emplace_back(ask);

  for (std::size_t i = 0; i < urls.size() && !give_up.load(); ++i) {
    const ProxyInfo info = ResolveProxy(urls[i]);
    Item& item = items[i];
    if (info.proxy_server.empty()) {
      item.proxy_line = ProxyInfoLine(info);
      item.request = DirectOptions(urls[i], http_user, http_password);
      item.request->head_only = true;
    }
    std::lock_guard lock(mu);
    ready = i + 1;
    resolved.notify_one();
  }
  {
    std::lock_guard lock(mu);
    resolving = false;
  }
  resolved.notify_all();
  for (std::thread& t : askers) t.join();

  for (std::size_t i = 0; i < urls.size(); ++i) {
    if (items[i].size) {
      prefetched_.emplace(urls[i], PrefetchedSize{*items[i].size, std::move(items[i].proxy_line)});
    }
  }
}

bool CHttpFileObject::TakePrefetchedSize(const std::string& url, std::int64_t* size) {
  auto it = prefetched_.find(url);
  if (it == prefetched_.end()) return false;
  CLog::GetInstance().WriteLine(it->second.proxy_line);
  *size = it->second.size;
  prefetched_.erase(it);
  return true;
}

void CHttpFileObject::SendRequestWithRetry() {
  for (;;) {
    auto made = platform::CurlTransfer::Make(RequestOptions());
    if (!made) {
      request_.reset();
      send_error_ = made.error();
      return;
    }
    request_ = std::move(*made);
    auto sent = request_->Begin();
    ++sends_;
    answer_ = request_->Response();
    send_error_ = sent ? std::nullopt : std::optional<platform::CurlError>(sent.error());
    bool answered = sent.has_value() || answer_.proxy_connect_status == 407;
    bool again = answered ? HandleProxyAuthentication() : IsRetryableFailure(*send_error_);
    if (!again || sends_ >= kMaxSends) return;
  }
}

bool CHttpFileObject::HandleProxyAuthentication() {
  if (GetStatus() != 407) return false;
  CSettings& settings = CSettings::GetInstance();
  std::string user = settings.GetProxyUserName();
  std::string password = settings.GetProxyPassword();
  const TargetId target = prompt_target_.load();
  if (settings.GetRunMode() != "hidden" && (user.empty() || password.empty()) && target != 0) {
    // The authentication dialog stores what the user typed in CSettings.
    AskAndWait(target, WMU_PROXY_AUTHENTICATION);
    user = settings.GetProxyUserName();
    password = settings.GetProxyPassword();
  }
  if (user.empty() || password.empty()) return false;
  auth_user_ = user;
  auth_password_ = password;
  auth_schemes_ = AuthSchemes(answer_.proxy_auth_schemes);
  return true;
}

bool CHttpFileObject::IsRetryableFailure(const platform::CurlError& error) {
  switch (error.kind) {
    case CurlFailure::kConnect:
    case CurlFailure::kTimeout:
    case CurlFailure::kTransfer:
      return true;
    default:
      return false;
  }
}

long CHttpFileObject::GetStatus() const {
  if (!request_) return 0;
  if (answer_.proxy_connect_status >= 300) return answer_.proxy_connect_status;
  return answer_.status;
}

std::int64_t CHttpFileObject::GetRemoteSize() const {
  long status = GetStatus();
  if (status < 200 || status > 299) return -1;
  return answer_.content_length >= 0 ? answer_.content_length : 0;
}

std::optional<std::time_t> CHttpFileObject::SourceTime() const {
  if (!request_ || !answer_.file_time) return std::nullopt;
  return static_cast<std::time_t>(*answer_.file_time);
}

bool CHttpFileObject::SourceFailed() const { return GetStatus() != 200; }

std::optional<std::int64_t> CHttpFileObject::MeasuredSize() const {
  if (GetRemoteSize() < 0 || answer_.content_length < 0) return std::nullopt;
  return answer_.content_length;
}

bool CHttpFileObject::BodyInHand() const {
  return request_ != nullptr && request_->Ended() && ResumeOffset() == 0;
}

void CHttpFileObject::OnFailedAnswer() {
  const long status = GetStatus();
  if (status != 0) {
    LogFailure(
        fmt::format("{} answered with status {}", platform::UrlWithoutCredentials(url_), status));
  } else if (send_error_) {
    LogFailure(fmt::format("{}: {}", platform::UrlWithoutCredentials(url_), send_error_->message));
  }
  request_.reset();
}

bool CHttpFileObject::Send(const platform::CurlOptions& options) {
  auto made = platform::CurlTransfer::Make(options);
  if (!made) {
    Fail(made.error().message);
    return false;
  }
  request_ = std::move(*made);
  if (auto begun = request_->Begin(); !begun) {
    Fail(begun.error().message);
    return false;
  }
  return true;
}

void CHttpFileObject::Transfer() {
  const std::string shown = platform::UrlWithoutCredentials(url_);
  std::optional<std::string> refused;
  const std::int64_t offset = ResumeOffset();
  if (offset > 0) {
    // Only the missing bytes, and only while the file is the one the stamp was made for.
    platform::CurlOptions o = RequestOptions();
    o.resume_from = offset;
    o.if_range = answer_.last_modified;
    if (!Send(o)) return;
    const platform::CurlResponse& r = request_->Response();
    if (r.status == 200) {
      // The whole file (the server ignored the range, or the file changed): taken as it comes.
      if (!GiveUpResume(fmt::format("CHttpFileObject::Transfer -> {} answered the range from "
                                    "byte {} with the whole file (status 200): it replaces the "
                                    "part file from its first byte",
                                    shown, offset))) {
        return;
      }
      StartProgress(r.content_length, 0);
    } else if (r.status == 206 && r.range_start == offset && r.range_total == Total()) {
      CLog::GetInstance().WriteFormat("CHttpFileObject::Transfer -> {} resumed at byte {}", shown,
                                      offset);
    } else {
      std::string answer = "status " + std::to_string(r.status);
      if (r.status == 206 && r.range_start < 0) answer += " without a Content-Range";
      if (r.status == 206 && r.range_start >= 0) {
        answer += fmt::format(", Content-Range from byte {} of {}", r.range_start,
                              r.range_total < 0 ? std::string("*") : std::to_string(r.range_total));
      }
      refused = fmt::format("refused the range from byte {} ({})", offset, answer);
    }
  }
  if (!refused) refused = MoveBody(*request_);
  if (!refused) return;
  // The whole file, once: a download from the first byte has no resume to refuse.
  if (!GiveUpResume("CHttpFileObject::Transfer -> " + shown + " " + *refused +
                    kDroppedForTheWhole) ||
      !Send(RequestOptions())) {
    return;
  }
  const platform::CurlResponse& r = request_->Response();
  if (r.status != 200) {
    Fail(fmt::format("{} answered with status {}", shown, r.status));
    return;
  }
  StartProgress(r.content_length, 0);
  if (auto again = MoveBody(*request_)) Fail(shown + " " + *again);
}

}  // namespace brelvo
