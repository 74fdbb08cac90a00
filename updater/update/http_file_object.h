// The transfer worker for HTTP and HTTPS sources.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/curl_session.h"
#include "updater/update/proxy_settings.h"
#include "updater/update/transfer_worker.h"

namespace brelvo {

// One GET per transfer over libcurl (receive buffer 128 KiB, certificates checked against the
// system's trust store, no-cache request headers, redirects to http and https only). Open sends
// the request and waits for the answer's status and headers; the body moves on the worker's
// thread, unless it had arrived whole with them (see CTransferWorker). A resumed download asks for
// the missing bytes with a Range request that holds only while the file is unchanged (If-Range with
// its Last-Modified), and takes them only from a 206 whose Content-Range starts at the part's
// length and names the file's size. A 200 to it is the whole file, which replaces the part from
// its first byte; any other answer gives the resume up and the file is asked for whole, once
// (CTransferWorker::GiveUpResume: no later run asks that range again). The worker keeps its
// connections open from one request to the next, so the files of a task that come from one server
// travel over one connection.
class CHttpFileObject : public CTransferWorker {
 public:
  // Most sends of one request (a proxy that keeps answering 407, failures worth a retry).
  static constexpr int kMaxSends = 5;

  ~CHttpFileObject() override;

  // Closes what is open, then connects: resolves the proxy (CProxySettings), logs it, and sends
  // the request, again while a proxy asks for credentials that the settings give (at most
  // kMaxSends sends). False only when no request can be made of the address (it does not parse,
  // its host is refused); an unreachable or refusing server shows at the transfer. The proxy pair
  // is kept but unused: a proxy's 407 is answered with the settings' proxy credentials.
  bool Open(const std::string& url, const std::string& proxy_user,
            const std::string& proxy_password, const std::string& http_user,
            const std::string& http_password);
  // Open for the remote queries alone: the same request as a HEAD, so that no body is sent
  // (a server that refuses HEAD with 405 or 501 is asked with a GET). No Download may follow.
  bool OpenForQuery(const std::string& url, const std::string& proxy_user,
                    const std::string& proxy_password, const std::string& http_user,
                    const std::string& http_password);
  void Close() override;

  // Asks for the size of every address at once, kPrefetchConnections at a time (each asker over
  // a connection of its own), so that TakePrefetchedSize answers the size query of each without
  // a request.
  // Each address's proxy is resolved on the calling thread, as its open would; only addresses
  // that go without a proxy are asked, each with the HEAD an OpenForQuery sends. Only 2xx
  // answers are kept: an address with any other answer or a failure is left to the ordinary
  // query, and after a failed connection or a time-out no further address is asked. Replaces
  // what was kept before. Not while a transfer runs.
  static constexpr int kPrefetchConnections = 8;
  void PrefetchSizes(const std::vector<std::string>& urls, const std::string& http_user,
                     const std::string& http_password);
  // The kept size of `url` (each answer is given once), after logging the proxy line its open
  // logged; false when none is kept.
  bool TakePrefetchedSize(const std::string& url, std::int64_t* size);
  void ForgetPrefetchedSizes() { prefetched_.clear(); }

  // The Content-Length of a 2xx answer (0 when the server announces none); -1 without a request
  // or for any other answer.
  std::int64_t GetRemoteSize() const override;
  // The status of the last answer (the proxy's, when it refused the tunnel); 0 when none came.
  long GetStatus() const;
  // Sends made by the last Open.
  int GetSendCount() const { return sends_; }

  // Whom a proxy's demand for credentials is asked of (CInternet::SetPromptTarget); 0: nobody.
  void SetPromptTarget(TargetId target) { prompt_target_.store(target); }
  // Trusted roots in place of the system's (PEM); empty: the system's trust store.
  void SetCaFile(const std::string& path);

 protected:
  bool HasSource() const override { return request_ != nullptr; }
  bool BodyInHand() const override;
  std::optional<std::time_t> SourceTime() const override;
  bool SourceFailed() const override;
  // The answer's Content-Length; none for a body of unknown length.
  std::optional<std::int64_t> MeasuredSize() const override;
  void Transfer() override;
  void OnFailedAnswer() override;

 private:
  bool OpenRequest(bool head_only, const std::string& url, const std::string& proxy_user,
                   const std::string& proxy_password, const std::string& http_user,
                   const std::string& http_password);
  bool Connect();
  // The proxy for `url`. What the system's configuration names (automatic detection, a
  // configuration script) is asked once per server (scheme, host and port) for the worker's life,
  // as a system's per-host proxy cache would keep it; the settings' other types are read afresh.
  ProxyInfo ResolveProxy(const std::string& url);
  platform::CurlOptions RequestOptions() const;
  // The options of a request for `url` with these server credentials and no proxy.
  platform::CurlOptions DirectOptions(const std::string& url, const std::string& http_user,
                                      const std::string& http_password) const;
  // On the worker's thread: sends a request of the transfer and waits for its answer, which
  // becomes the open request. False when no answer came: the failure is then logged and posted
  // and the destination closed.
  [[nodiscard]] bool Send(const platform::CurlOptions& options);
  void SendRequestWithRetry();
  bool HandleProxyAuthentication();
  static bool IsRetryableFailure(const platform::CurlError& error);

  std::string url_;
  std::string proxy_user_;
  std::string proxy_password_;
  std::string http_user_;
  std::string http_password_;
  std::string proxy_server_;  // the resolved proxy, empty for a direct connection
  std::string bypass_list_;
  std::string auth_user_;  // proxy credentials of the settings, once a proxy asked
  std::string auth_password_;
  unsigned long auth_schemes_ = 0;
  int sends_ = 0;
  std::unique_ptr<platform::CurlTransfer> request_;
  platform::CurlResponse answer_;                  // of the last send
  std::optional<platform::CurlError> send_error_;  // when the last send failed
  std::atomic<TargetId> prompt_target_{0};
  std::string ca_file_;     // set before transfers start
  bool head_only_ = false;  // the open request is a HEAD
  struct PrefetchedSize {
    std::int64_t size;
    std::string proxy_line;  // the PROXY_INFO line of its resolution
  };
  std::unordered_multimap<std::string, PrefetchedSize> prefetched_;  // by address
  // The system's answers by server "scheme://host:port"; used on the caller's thread only.
  std::unordered_map<std::string, ProxyInfo> system_proxies_;
  // The connections kept between requests.
  const std::shared_ptr<platform::CurlConnectionCache> connections_ =
      platform::CurlConnectionCache::Make();
};

}  // namespace brelvo
