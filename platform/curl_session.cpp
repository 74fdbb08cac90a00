/*
 * Runs single HTTP, HTTPS or FTP transfers on one libcurl easy handle driven by a multi handle.
 * Make checks the address and sets the options, Begin drives the exchange to the first body bytes,
 * and Finish to its end. Inside that loop libcurl calls OnHeader and OnBody, which fill response_,
 * early_ or the caller's sink and set the flags that Drive and Complete act on. A 3xx answer with
 * a target goes from Complete to Redirect, which checks the target and restarts the same easy
 * handle. Transfers with a CurlConnectionCache borrow its multi handles and share object, and keep
 * it alive through their copy of the options.
 */
#include "platform/curl_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "platform/url_user_info.h"

namespace platform {

namespace {

// Called before the first use of libcurl on each way in (cache, transfer, address parsing).
// call_once makes a second thread wait until the first has finished the set-up.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only the text is lowered, so the prefix must already be lower case: "HTTP/1.1 200" matches
// "http/", but a prefix of "HTTP/" would match nothing.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

// For header lines this also drops the line break that libcurl leaves at their end.
std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// The code stays 0 because no CURLcode stands behind the error.
CurlError Refuse(CurlFailure kind, std::string message) {
  return CurlError{kind, 0, std::move(message)};
}

std::string Origin(const UrlParts& u) {
  return u.scheme + "://" + u.host + ":" + std::to_string(u.port);
}

// Checks a proxy address the way libcurl reads it: "host:port" or "scheme://host:port".
std::optional<CurlError> CheckProxy(const std::string& proxy) {
  if (proxy.empty()) return std::nullopt;
  std::string url = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
  auto parts = ParseUrl(url);
  if (!parts) return Refuse(CurlFailure::kBadUrl, "the proxy address does not parse");
  if (IsInvalidDomainHost(parts->host)) {
    return Refuse(CurlFailure::kRefusedHost,
                  "refused proxy host " + parts->host + ": names under .invalid never resolve");
  }
  return std::nullopt;
}

// Codes not named here become kTransfer. OnBody ends a cancelled transfer and a refusing sink with
// the same CURLE_WRITE_ERROR, so Complete looks at its flags as well as at this result.
CurlFailure KindOf(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return CurlFailure::kBadUrl;
    case CURLE_TOO_MANY_REDIRECTS:
      return CurlFailure::kBadRedirect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return CurlFailure::kCertificate;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return CurlFailure::kConnect;
    case CURLE_LOGIN_DENIED:
      return CurlFailure::kLogin;
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
      return CurlFailure::kNotFound;
    case CURLE_OPERATION_TIMEDOUT:
      return CurlFailure::kTimeout;
    case CURLE_ABORTED_BY_CALLBACK:
      return CurlFailure::kCancelled;
    case CURLE_WRITE_ERROR:
      return CurlFailure::kWrite;
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_BAD_DOWNLOAD_RESUME:
      return CurlFailure::kResumeRefused;
    default:
      return CurlFailure::kTransfer;
  }
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Lives on the heap behind state_, so its address stays fixed for the lock callbacks and for the
// pool pointers that transfers hold.
struct CurlConnectionCache::State {
  CURLSH* share = nullptr;
  // One lock per kind of shared data, as libcurl asks for them.
  std::mutex locks[CURL_LOCK_DATA_LAST];
  // Multi handles that no transfer uses now: each one a transfer would make and drop again.
  std::mutex idle_lock;
  std::vector<CURLM*> idle;

  // Takes the handle given back last, or makes a new one when none is idle. The result may be
  // null; CurlTransfer::Make checks for that.
  CURLM* TakeMulti() {
    {
      std::lock_guard lock(idle_lock);
      if (!idle.empty()) {
        CURLM* multi = idle.back();
        idle.pop_back();
        return multi;
      }
    }
    return curl_multi_init();
  }
  // The handle must have no easy handle left in it, since the next transfer expects to be alone
  // there; ~Handles removes its own first.
  void GiveMulti(CURLM* multi) {
    std::lock_guard lock(idle_lock);
    idle.push_back(multi);
  }

  // The access kind is ignored: shared readers take the mutex exclusively too, because std::mutex
  // has no shared mode and Unlock is not told which kind was taken.
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<State*>(self)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<State*>(self)->locks[data].unlock();
  }
};

CurlConnectionCache::CurlConnectionCache() : state_(std::make_unique<State>()) {}

// Runs after the last transfer has let go, as each one holds a shared_ptr to the cache in its
// options. The share goes last, and state_ outlives this body, so the lock callbacks still find
// their mutexes.
CurlConnectionCache::~CurlConnectionCache() {
  for (CURLM* multi : state_->idle) curl_multi_cleanup(multi);
  if (state_->share) curl_share_cleanup(state_->share);
}

std::shared_ptr<CurlConnectionCache> CurlConnectionCache::Make() {
  GlobalInit();
  std::shared_ptr<CurlConnectionCache> cache(new CurlConnectionCache());
  State& s = *cache->state_;
  s.share = curl_share_init();
  // The destructor copes with a null share, so the half-made cache can simply be dropped. Callers
  // must check for null.
  if (s.share == nullptr) return nullptr;
  curl_share_setopt(s.share, CURLSHOPT_LOCKFUNC, &State::Lock);
  curl_share_setopt(s.share, CURLSHOPT_UNLOCKFUNC, &State::Unlock);
  curl_share_setopt(s.share, CURLSHOPT_USERDATA, &s);
  curl_share_setopt(s.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(s.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(s.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return cache;
}

// Owns everything that libcurl reaches by pointer without copying it: the two lists and the error
// buffer. They are freed only after the destructor body has cleaned up the easy handle.
struct CurlTransfer::Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // Not owned. It stays valid because CurlTransfer declares options_, which holds the cache,
  // before handles_, so handles_ is destroyed first.
  CurlConnectionCache::State* pool = nullptr;  // where the multi handle goes back to
  // Whether the easy handle is in the multi handle now; Redirect clears it between removing and
  // adding again, so a failed restart is not removed twice.
  bool added = false;
  std::unique_ptr<curl_slist, SlistFree> headers;
  std::unique_ptr<curl_slist, SlistFree> prequote;
  char error[CURL_ERROR_SIZE] = {};

  // The easy handle leaves the multi handle before it is freed, and the multi handle goes back to
  // the pool only once it is empty.
  ~Handles() {
    if (multi && easy && added) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi && pool) {
      pool->GiveMulti(multi);
    } else if (multi) {
      curl_multi_cleanup(multi);
    }
  }
};

bool IsInvalidDomainHost(std::string_view host) {
  std::string h = Lower(host);
  while (!h.empty() && h.back() == '.') h.pop_back();
  // ".invalid" has 8 characters, so the size test asks for at least one character before the dot:
  // "x.invalid" (9) matches, ".invalid" alone does not, nor does "notinvalid".
  return h == "invalid" || (h.size() > 8 && h.ends_with(".invalid"));
}

namespace {

std::optional<UrlParts> ParseUrlNow(std::string_view url) {
  GlobalInit();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return std::nullopt;
  std::string text(url);
  // The flag lets schemes parse that this libcurl cannot transfer, so that Make can refuse them by
  // its protocol list and name them. Without a scheme, as in "host/x", parsing fails.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  // A missing part is an error code for libcurl; here it becomes an empty text, so an address
  // without a user is no failure. The raw text belongs to libcurl's allocator and is copied before
  // curl_free.
  auto get = [&](CURLUPart part, unsigned flags) -> std::string {
    char* raw = nullptr;
    if (curl_url_get(u.get(), part, &raw, flags) != CURLUE_OK || raw == nullptr) return "";
    std::string s(raw);
    curl_free(raw);
    return s;
  };
  UrlParts p;
  p.scheme = Lower(get(CURLUPART_SCHEME, 0));
  p.user = get(CURLUPART_USER, CURLU_URLDECODE);
  p.password = get(CURLUPART_PASSWORD, CURLU_URLDECODE);
  p.host = get(CURLUPART_HOST, 0);
  std::string port = get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  p.port = port.empty() ? 0 : std::atoi(port.c_str());
  p.path = get(CURLUPART_PATH, CURLU_URLDECODE);
  return p;
}

}  // namespace

std::optional<UrlParts> ParseUrl(std::string_view url) {
  // One address is often asked for several times in a row (its kind, its proxy, its request):
  // this thread's last answer is kept.
  thread_local std::string last_url;
  thread_local std::optional<UrlParts> last_parts;
  thread_local bool has_last = false;
  // Failed parses are kept too, as an empty optional, so has_last is what tells "nothing asked
  // yet" from "does not parse". Being per thread, the three variables need no lock.
  if (has_last && url == last_url) return last_parts;
  last_parts = ParseUrlNow(url);
  last_url = url;
  has_last = true;
  return last_parts;
}

std::string UrlWithoutCredentials(std::string_view url) {
  const auto span = FindUserInfo(url, url.size(), url.size());
  if (!span) return std::string(url);
  std::string out(url.substr(0, span->begin));
  out += url.substr(span->end + 1);
  return out;
}

CurlTransfer::CurlTransfer(const CurlOptions& options)
    : options_(options), handles_(std::make_unique<Handles>()) {}

CurlTransfer::~CurlTransfer() = default;

// All refusals of the address and the proxy come before any handle is made. Later failures return
// early as well, and the unique_ptr then frees what was set up so far or gives the multi handle
// back.
std::expected<std::unique_ptr<CurlTransfer>, CurlError> CurlTransfer::Make(
    const CurlOptions& options) {
  GlobalInit();
  auto parts = ParseUrl(options.url);
  if (!parts || parts->host.empty()) {
    return std::unexpected(Refuse(CurlFailure::kBadUrl, "the address does not parse"));
  }
  if (std::find(options.protocols.begin(), options.protocols.end(), parts->scheme) ==
      options.protocols.end()) {
    return std::unexpected(
        Refuse(CurlFailure::kBadUrl, "the protocol " + parts->scheme + " is not allowed here"));
  }
  if (IsInvalidDomainHost(parts->host)) {
    return std::unexpected(
        Refuse(CurlFailure::kRefusedHost,
               "refused host " + parts->host + ": names under .invalid never resolve"));
  }
  if (auto bad = CheckProxy(options.proxy)) return std::unexpected(*bad);

  std::unique_ptr<CurlTransfer> t(new CurlTransfer(options));
  // Redirect compares each target with this to decide whether the server credentials may stay.
  t->first_origin_ = Origin(*parts);
  Handles& h = *t->handles_;
  h.easy = curl_easy_init();
  if (options.connections) {
    h.pool = options.connections->state_.get();
    h.multi = h.pool->TakeMulti();
  } else {
    h.multi = curl_multi_init();
  }
  if (!h.easy || !h.multi) {
    return std::unexpected(Refuse(CurlFailure::kTransfer, "cannot make a transfer handle"));
  }
  CURL* c = h.easy;
  std::string protocols;
  // Builds the comma-separated form libcurl takes, such as "http,https". libcurl copies the
  // strings set here, so this local one and the caller's may go away.
  for (const auto& p : options.protocols) protocols += (protocols.empty() ? "" : ",") + p;
  curl_easy_setopt(c, CURLOPT_URL, options.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols.c_str());
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // libcurl must not follow redirects itself, or the checks in Redirect would be passed by.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which is needed when transfers run on
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  if (options.connect_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
  }
  if (options.total_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  }
  if (options.stall_timeout.count() > 0) {
    // libcurl counts this limit in whole seconds; rounding up keeps a short limit from becoming 0,
    // which means none: 1 ms gives 1 s, 1500 ms gives 2 s.
    long secs = static_cast<long>((options.stall_timeout.count() + 999) / 1000);
    // A speed limit of 0 could never be undershot, so at least 1 byte a second is set.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, options.stall_speed));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, secs);
  }
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, options.buffer_size);
  // Set even when empty: an empty string turns proxies off, while an option left unset would let
  // libcurl read the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, options.proxy.c_str());
  if (!options.no_proxy.empty()) curl_easy_setopt(c, CURLOPT_NOPROXY, options.no_proxy.c_str());
  if (!options.proxy_user.empty() || !options.proxy_password.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, options.proxy_user.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, options.proxy_password.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYAUTH,
                     options.proxy_auth != 0 ? options.proxy_auth : CURLAUTH_BASIC);
  }
  if (!options.user.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, options.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, options.password.c_str());
    // With several schemes allowed, libcurl may first ask without credentials to learn what the
    // server offers, so OnHeader can see more than one answer for one request.
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
  }
  std::vector<std::string> headers = options.headers;
  const bool ftp = options.url.size() > 6 && (options.url.compare(0, 6, "ftp://") == 0 ||
                                              options.url.compare(0, 6, "FTP://") == 0);
  if (options.resume_from > 0 && ftp && options.ignore_length) {
    // Without the size libcurl sends no REST of its own: it goes right before the RETR.
    const std::string rest = "REST " + std::to_string(options.resume_from);
    // The list is kept in Handles because libcurl stores only the pointer. Complete also reads its
    // presence as the sign that a failed command was this REST.
    h.prequote.reset(curl_slist_append(nullptr, rest.c_str()));
    if (!h.prequote) return std::unexpected(Refuse(CurlFailure::kTransfer, "cannot add REST"));
    curl_easy_setopt(c, CURLOPT_PREQUOTE, h.prequote.get());
  } else if (options.resume_from > 0 && ftp) {
    curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(options.resume_from));
  } else if (options.resume_from > 0) {
    // A plain range, so that libcurl takes every answer as it comes: the caller judges it.
    const std::string range = std::to_string(options.resume_from) + "-";
    curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    // If the server's copy no longer matches this value, it answers 200 with the whole file
    // instead of a 206 part.
    if (!options.if_range.empty()) headers.push_back("If-Range: " + options.if_range);
  }
  curl_slist* list = nullptr;
  for (const auto& line : headers) {
    // The result goes into a separate variable because a failed append returns null and leaves the
    // old list as it was, still to be freed.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) {
      curl_slist_free_all(list);
      return std::unexpected(Refuse(CurlFailure::kTransfer, "cannot add a request header"));
    }
    list = next;
  }
  h.headers.reset(list);
  if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  // "-" lets libcurl choose the local address that the server is told to connect to.
  if (options.ftp_active) curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
  if (options.fetch_file_time) curl_easy_setopt(c, CURLOPT_FILETIME, 1L);
  if (options.head_only) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (options.ignore_length) curl_easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  if (options.connections) curl_easy_setopt(c, CURLOPT_SHARE, options.connections->state_->share);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, h.error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &CurlTransfer::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CurlTransfer::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, t.get());
  return t;
}

// Called once per header line. Any return value other than the line's length would make libcurl
// abort the transfer, so lines of no interest return it too.
size_t CurlTransfer::OnHeader(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<CurlTransfer*>(self);
  std::string_view line(data, size * n);
  CurlResponse& r = t->response_;
  if (StartsWithNoCase(line, "http/")) {
    // A new answer (after a 1xx, an authentication round or a CONNECT): forget the last one's.
    r.last_modified.clear();
    r.range_start = r.range_total = -1;
    r.proxy_auth_schemes.clear();
    return line.size();
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string name = Lower(Trim(line.substr(0, colon)));
  std::string value = Trim(line.substr(colon + 1));
  if (name == "last-modified") {
    r.last_modified = value;
  } else if (name == "proxy-authenticate") {
    // Keeps the scheme word alone: 'Basic realm="x"' is stored as "basic". The header may come
    // several times, once per scheme, so the values are collected.
    r.proxy_auth_schemes.push_back(Lower(value.substr(0, value.find(' '))));
  } else if (name == "content-range" && StartsWithNoCase(value, "bytes ")) {
    long long first = -1, last = -1, total = -1;
    if (std::sscanf(value.c_str() + 6, "%lld-%lld/%lld", &first, &last, &total) >= 2) {
      r.range_start = first;
      r.range_total = total;
    }
  }
  return line.size();
}

size_t CurlTransfer::OnBody(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<CurlTransfer*>(self);
  size_t len = size * n;
  // Without the data, libcurl writes an FTP answer's facts ("Content-Length: ...") as body too.
  if (t->options_.head_only) return len;
  CURL* c = t->handles_->easy;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The same test as in Complete. Dropping the body here keeps body_ready_ unset, so Begin does
  // not stop at an answer that is about to be replaced.
  if (status >= 300 && status < 400 && t->options_.max_redirects > 0) {
    char* target = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target);
    if (target != nullptr) return len;  // the body of an answer that is followed
  }
  if (!t->in_body_) {
    // Before Finish: the bytes that came with the answer are kept (so that a small body reaches
    // the sink whole), up to a receive buffer; the rest waits in libcurl.
    t->body_ready_ = true;
    // With the default buffer of 131072 bytes and blocks of 16384, eight blocks are kept and a
    // ninth pauses the transfer.
    if (!t->paused_ && t->early_.size() + len <= static_cast<size_t>(t->options_.buffer_size)) {
      t->early_.append(data, len);
      return len;
    }
    t->paused_ = true;
    // libcurl keeps the refused block and offers it again after unpausing, so it must not be added
    // to early_ as well.
    return CURL_WRITEFUNC_PAUSE;
  }
  // A count that differs from len makes libcurl end with CURLE_WRITE_ERROR; cancelled_ and
  // sink_refused_ then say why.
  return t->Deliver(std::string_view(data, len)) ? len : 0;
}

bool CurlTransfer::Deliver(std::string_view data) {
  // Once refused, every later block is refused too (libcurl may offer more after a refusal
  // inside its unpausing).
  if (cancelled_ || sink_refused_) return false;
  // Asked before the sink, so a cancelled transfer hands over no further block. A missing or empty
  // sink accepts the data and drops it.
  if (stop_ && *stop_ && (*stop_)()) {
    cancelled_ = true;
    return false;
  }
  if (sink_ && *sink_ && !(*sink_)(data)) {
    sink_refused_ = true;
    return false;
  }
  return true;
}

// Overwrites its fields at each call, so after a redirect they describe the latest answer. It runs
// before Complete looks at the status.
void CurlTransfer::ReadInfo() {
  CURL* c = handles_->easy;
  CurlResponse& r = response_;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &r.proxy_connect_status);
  curl_off_t length = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  r.content_length = length;
  curl_off_t when = -1;
  curl_easy_getinfo(c, CURLINFO_FILETIME_T, &when);
  if (options_.fetch_file_time && when >= 0) {
    r.file_time = when;
  } else {
    // Clears a time that an earlier answer in a redirect chain may have left.
    r.file_time.reset();
  }
  char* url = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &url);
  r.effective_url = url ? url : "";
}

// The target is judged before the handle is touched. Success means the transfer runs again from a
// new request with the other options unchanged, a resume's range among them.
std::expected<void, CurlError> CurlTransfer::Redirect(const std::string& target) {
  auto parts = ParseUrl(target);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
    return std::unexpected(
        Refuse(CurlFailure::kBadRedirect, "a redirect to a protocol other than http or https"));
  }
  if (IsInvalidDomainHost(parts->host)) {
    return std::unexpected(
        Refuse(CurlFailure::kBadRedirect,
               "refused redirect to host " + parts->host + ": names under .invalid never resolve"));
  }
  // With a limit of 5, five redirects are followed and the sixth fails.
  if (response_.redirects >= options_.max_redirects) {
    return std::unexpected(Refuse(CurlFailure::kBadRedirect, "too many redirects"));
  }
  Handles& h = *handles_;
  // A finished easy handle has to leave the multi handle and be added again before it can run a
  // second time.
  curl_multi_remove_handle(h.multi, h.easy);
  h.added = false;
  // Compared with the first origin, not the previous one; going from http to https on the same
  // host already differs. Once dropped, the credentials are not set again, even if a later
  // redirect leads back.
  if (Origin(*parts) != first_origin_) {
    curl_easy_setopt(h.easy, CURLOPT_USERNAME, nullptr);
    curl_easy_setopt(h.easy, CURLOPT_PASSWORD, nullptr);
    curl_easy_setopt(h.easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  }
  curl_easy_setopt(h.easy, CURLOPT_URL, target.c_str());
  ++response_.redirects;
  body_ready_ = false;
  early_.clear();
  if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK) {
    return std::unexpected(Refuse(CurlFailure::kTransfer, "cannot restart the transfer"));
  }
  h.added = true;
  return {};
}

// Success has two meanings: the transfer ended well, or a redirect was started. ended_ tells them
// apart, and Drive reads that, not the return value.
std::expected<void, CurlError> CurlTransfer::Complete(int code) {
  ReadInfo();
  CURLcode rc = static_cast<CURLcode>(code);
  if (rc == CURLE_OK && response_.status >= 300 && response_.status < 400 &&
      options_.max_redirects > 0) {
    char* target = nullptr;
    curl_easy_getinfo(handles_->easy, CURLINFO_REDIRECT_URL, &target);
    if (target != nullptr) {
      // Copied because the text belongs to the easy handle, which Redirect changes.
      std::string next(target);
      auto followed = Redirect(next);
      if (followed) return {};
      result_ = followed.error();
    }
  }
  ended_ = true;
  if (result_) return std::unexpected(*result_);
  if (rc == CURLE_OK) return {};
  CurlError e;
  e.code = code;
  e.kind = cancelled_ ? CurlFailure::kCancelled : KindOf(rc);
  if (sink_refused_) e.kind = CurlFailure::kWrite;
  // The only command sent before the transfer is the REST of a resume.
  if (rc == CURLE_QUOTE_ERROR && handles_->prequote) e.kind = CurlFailure::kResumeRefused;
  // The error buffer usually says more than the code's general text, but it can be empty.
  e.message =
      cancelled_ ? "cancelled" : (handles_->error[0] ? handles_->error : curl_easy_strerror(rc));
  result_ = e;
  return std::unexpected(e);
}

// The loop both halves share. It stops at the first body bytes when until_body is set, otherwise
// at the end. A failure is kept in result_, so later calls return the same one.
std::expected<void, CurlError> CurlTransfer::Drive(bool until_body, const StopCheck& stop) {
  Handles& h = *handles_;
  stop_ = &stop;
  for (;;) {
    // Tested before body_ready_: a small body may arrive and end within one perform call, and then
    // Complete has already read the facts.
    if (ended_) break;
    if (until_body && body_ready_) {
      ReadInfo();
      break;
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(h.multi, &running);
    if (mc != CURLM_OK) {
      ended_ = true;
      result_ = Refuse(CurlFailure::kTransfer, curl_multi_strerror(mc));
      break;
    }
    int left = 0;
    bool restarted = false;
    while (CURLMsg* msg = curl_multi_info_read(h.multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // Taken out of the message first, since Redirect may remove the handle and the message does
      // not outlive that.
      int code = msg->data.result;
      (void)Complete(code);
      restarted = !ended_;
      // One easy handle runs here, so there is one end to read; after a restart the old message
      // must not be touched.
      break;
    }
    // A restarted handle gets its next perform at once, without waiting in the poll.
    if (ended_ || restarted) continue;
    if (stop && stop()) {
      cancelled_ = true;
      ended_ = true;
      // Lets Response() show what had arrived when the caller stopped.
      ReadInfo();
      result_ = CurlError{CurlFailure::kCancelled, 0, "cancelled"};
      break;
    }
    if (until_body && body_ready_) continue;
    // Wakes on socket activity or after 100 ms, which bounds the time between two stop checks on a
    // silent connection.
    curl_multi_poll(h.multi, nullptr, 0, 100, nullptr);
  }
  // The stop check belongs to the caller and may not outlive this call.
  stop_ = nullptr;
  if (result_) return std::unexpected(*result_);
  return {};
}

std::expected<void, CurlError> CurlTransfer::Begin(const StopCheck& stop) {
  if (!begun_) {
    begun_ = true;
    if (curl_multi_add_handle(handles_->multi, handles_->easy) != CURLM_OK) {
      ended_ = true;
      result_ = Refuse(CurlFailure::kTransfer, "cannot start the transfer");
      return std::unexpected(*result_);
    }
    handles_->added = true;
  }
  auto r = Drive(true, stop);
  if (!ended_ && !paused_) {
    // The rest of the body waits for Finish, as the part that did not fit does.
    curl_easy_pause(handles_->easy, CURLPAUSE_RECV);
    paused_ = true;
  }
  return r;
}

std::expected<void, CurlError> CurlTransfer::Finish(const Sink& sink, const StopCheck& stop) {
  if (!begun_) {
    if (auto r = Begin(stop); !r) return r;
  }
  // Runs even when the transfer has already ended well, because a small body may lie wholly in
  // early_. After a failure the kept bytes are not handed over.
  if (!early_.empty() && !result_) {
    sink_ = &sink;
    stop_ = &stop;
    // Moved out before delivery, so a repeated Finish cannot hand the same bytes over twice.
    const std::string early = std::move(early_);
    early_.clear();
    if (!Deliver(early)) {
      ended_ = true;
      // Gives the kind and code that Complete would give for a refusal by the sink during the
      // transfer, so the caller need not care when it happened.
      result_ = cancelled_ ? Refuse(CurlFailure::kCancelled, "cancelled")
                           : CurlError{CurlFailure::kWrite, CURLE_WRITE_ERROR,
                                       curl_easy_strerror(CURLE_WRITE_ERROR)};
    }
    sink_ = nullptr;
    stop_ = nullptr;
  }
  if (ended_) {
    if (result_) return std::unexpected(*result_);
    return {};
  }
  // Must be set, with both pointers, before the unpause below: OnBody may run inside that call and
  // would otherwise put the bytes into early_ again.
  in_body_ = true;
  sink_ = &sink;
  stop_ = &stop;
  // Unpausing may hand the bytes that waited to the sink at once.
  paused_ = false;
  curl_easy_pause(handles_->easy, CURLPAUSE_CONT);
  auto r = Drive(false, stop);
  sink_ = nullptr;
  return r;
}

std::expected<CurlResponse, CurlError> CurlFetch(const CurlOptions& options,
                                                 const CurlTransfer::Sink& sink,
                                                 const CurlTransfer::StopCheck& stop) {
  auto t = CurlTransfer::Make(options);
  if (!t) return std::unexpected(t.error());
  if (auto r = (*t)->Finish(sink, stop); !r) return std::unexpected(r.error());
  // The response is copied out, as the transfer and its handles are freed on return.
  return (*t)->Response();
}

}  // namespace platform
