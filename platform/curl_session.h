// One libcurl transfer with the tree's rules, for every HTTP, HTTPS and FTP client of the station
// and the updater: only the allowed protocols, certificate checks on (the system's trust store or
// a given CA file), redirects followed by this wrapper to http and https only and a bounded number
// of times, host names under ".invalid" refused before any resolver query, time limits, proxy,
// server and proxy credentials, resume. The handles are owned and freed here.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Connections, name look-ups and TLS sessions kept between the transfers that share this cache,
// so that transfers one after the other to the same server reuse one connection (a connection
// is reused only for the same server, proxy, proxy credentials and TLS settings; one that the
// server closed meanwhile is replaced by a new one). Its transfers run one at a time: libcurl
// does not support a connection cache in use on several threads at once (a connection it closes
// to stay within its bound is not guarded). Its connections close when the last transfer and the
// cache's owner let go of it.
class CurlConnectionCache {
 public:
  static std::shared_ptr<CurlConnectionCache> Make();
  ~CurlConnectionCache();

  CurlConnectionCache(const CurlConnectionCache&) = delete;
  CurlConnectionCache& operator=(const CurlConnectionCache&) = delete;

 private:
  friend class CurlTransfer;
  struct State;
  CurlConnectionCache();
  std::unique_ptr<State> state_;
};

struct CurlOptions {
  std::string url;
  // Schemes that may be used, lower case ("http", "https", "ftp"); every other one is refused.
  std::vector<std::string> protocols = {"http", "https"};
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's default
  std::chrono::milliseconds total_timeout{0};    // the whole exchange; 0: no limit
  // The transfer fails when fewer than `stall_speed` bytes a second arrive on average for this
  // long, while waiting for an answer too (libcurl's low-speed limit); rounded up to whole
  // seconds; 0: no limit. With the default speed of 1 it fails only when nothing arrives.
  std::chrono::milliseconds stall_timeout{0};
  long stall_speed = 1;
  // Redirects (HTTP 3xx with a location) followed to http and https addresses only; more than
  // this many fail. 0: a 3xx answer is the final answer. Credentials are not sent to another
  // scheme, host or port than the first one.
  int max_redirects = 5;
  // Proxy as "host:port" or a proxy URL; empty: a direct connection (the environment's proxy
  // variables are not read). `no_proxy` lists hosts that bypass it, separated by commas.
  std::string proxy;
  std::string no_proxy;
  std::string proxy_user;
  std::string proxy_password;
  // Proxy authentication schemes (libcurl's CURLAUTH_* bits) used with the proxy credentials;
  // 0: Basic. A single scheme is sent at once, several are negotiated.
  unsigned long proxy_auth = 0;
  // Server credentials: HTTP authentication (negotiated) or the FTP login. Empty: none, or
  // those of the address's user part.
  std::string user;
  std::string password;
  std::string ca_file;               // trusted roots (PEM) in place of the system's; empty: system
  std::vector<std::string> headers;  // extra request headers, "Name: value"
  // First byte wanted. HTTP: a Range request whose answer is not judged here (a 200, a 416 or a
  // 206 of another range reach the caller as they come: see status, range_start, range_total).
  // FTP: a REST; a server that refuses it fails the transfer with kResumeRefused.
  std::int64_t resume_from = 0;
  std::string if_range;          // HTTP If-Range value sent with a resume
  bool ftp_active = false;       // FTP active mode (PORT); passive otherwise
  bool fetch_file_time = false;  // ask for the file's time (Last-Modified, FTP MDTM)
  bool head_only = false;        // HTTP HEAD, FTP without the data: the answer alone
  // The body's length is not taken from the answer (HTTP Content-Length, FTP SIZE, which is not
  // asked): the body is read to the end of its connection, however long the server said it is.
  bool ignore_length = false;
  // Where connections are kept for the next transfer; null: this transfer's own, closed at its
  // end.
  std::shared_ptr<CurlConnectionCache> connections;
  long buffer_size = 128 * 1024;  // receive buffer in bytes
};

enum class CurlFailure {
  kRefusedHost,    // a host under ".invalid": no resolver query was made
  kBadUrl,         // does not parse, or its scheme is not allowed
  kBadRedirect,    // a redirect to another scheme, to a refused host, or too many
  kCertificate,    // the server's certificate is not trusted or does not match
  kConnect,        // name look-up or connection failed
  kLogin,          // the FTP login was refused
  kNotFound,       // the FTP folder or file does not exist
  kTimeout,        // a time limit ran out
  kCancelled,      // the caller stopped the transfer
  kWrite,          // the sink refused the data
  kResumeRefused,  // the FTP server refused to start at the offset asked for (REST)
  kTransfer,       // any other failure while sending or receiving
};

struct CurlError {
  CurlFailure kind = CurlFailure::kTransfer;
  int code = 0;  // libcurl's CURLcode, 0 when the wrapper refused before libcurl ran
  std::string message;
};

// What is known of the final answer (after redirects).
struct CurlResponse {
  long status = 0;                   // HTTP status, or FTP's last reply code; 0 before an answer
  long proxy_connect_status = 0;     // the proxy's answer to CONNECT (HTTPS through a proxy)
  std::int64_t content_length = -1;  // bytes of this answer's body; -1 when not announced
  std::int64_t range_start = -1;     // of a 206 answer's Content-Range
  std::int64_t range_total = -1;     // the whole size named by Content-Range; -1 when "*"
  std::optional<std::int64_t> file_time;        // seconds since 1970 (UTC): Last-Modified or MDTM
  std::string last_modified;                    // the Last-Modified header as sent
  std::vector<std::string> proxy_auth_schemes;  // lower-case schemes of Proxy-Authenticate
  std::string effective_url;
  int redirects = 0;  // redirects followed
};

class CurlTransfer {
 public:
  // Takes body bytes; false stops the transfer (kWrite).
  using Sink = std::function<bool(std::string_view)>;
  // Asked after each received block and at least every 100 ms; true cancels (kCancelled).
  using StopCheck = std::function<bool()>;

  // Checks the address (scheme allowed, host not under ".invalid", proxy host too) and sets
  // the handle up; nothing is sent yet.
  static std::expected<std::unique_ptr<CurlTransfer>, CurlError> Make(const CurlOptions& options);
  ~CurlTransfer();

  // Sends the request and runs until the final answer's first body bytes have arrived or the
  // transfer has ended (Ended()): then Response() is known. The body waits for Finish; what came
  // with the answer (at most a receive buffer) is kept here and handed to the sink as one piece.
  std::expected<void, CurlError> Begin(const StopCheck& stop = {});

  // Runs the transfer to its end (beginning it first when Begin was not called), giving the
  // body to `sink`. Calling it again returns the first result.
  std::expected<void, CurlError> Finish(const Sink& sink, const StopCheck& stop = {});

  const CurlResponse& Response() const { return response_; }
  bool Ended() const { return ended_; }

  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

 private:
  struct Handles;
  explicit CurlTransfer(const CurlOptions& options);

  std::expected<void, CurlError> Drive(bool until_body, const StopCheck& stop);
  std::expected<void, CurlError> Complete(int code);
  std::expected<void, CurlError> Redirect(const std::string& target);
  void ReadInfo();
  static size_t OnHeader(char* data, size_t size, size_t n, void* self);
  static size_t OnBody(char* data, size_t size, size_t n, void* self);
  // Hands body bytes to the sink after the stop check; false when either ends the transfer.
  bool Deliver(std::string_view data);

  CurlOptions options_;
  std::unique_ptr<Handles> handles_;
  CurlResponse response_;
  std::string first_origin_;  // scheme, host and port of the first address
  bool begun_ = false;
  bool body_ready_ = false;
  bool in_body_ = false;  // Finish runs: body bytes go to the sink
  bool ended_ = false;
  bool sink_refused_ = false;
  bool cancelled_ = false;
  bool paused_ = false;  // the body waits in libcurl for Finish
  std::string early_;    // body bytes received by Begin, for Finish
  const Sink* sink_ = nullptr;
  const StopCheck* stop_ = nullptr;
  std::optional<CurlError> result_;  // set when ended with a failure
};

// The whole transfer in one call.
std::expected<CurlResponse, CurlError> CurlFetch(const CurlOptions& options,
                                                 const CurlTransfer::Sink& sink,
                                                 const CurlTransfer::StopCheck& stop = {});

// Whether the host name lies in the reserved domain "invalid" ("x.invalid", "X.INVALID.").
bool IsInvalidDomainHost(std::string_view host);

// The parts of an address as libcurl reads them; empty texts when it does not parse.
struct UrlParts {
  std::string scheme;  // lower case
  std::string user;
  std::string password;
  std::string host;
  int port = 0;  // the given or the scheme's default port
  std::string path;
};
std::optional<UrlParts> ParseUrl(std::string_view url);

// The address without its user information and its "@" ("ftp://u:p@h/x" -> "ftp://h/x"), as
// FindUserInfo finds it; other texts are returned unchanged.
std::string UrlWithoutCredentials(std::string_view url);

}  // namespace platform
