// The transfer facade: the one door through which the updater fetches remote files and asks
// about them, over HTTP and HTTPS, FTP, network shares and local paths.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "updater/core/message_queue.h"
#include "updater/update/transfer_worker.h"

namespace brelvo {

class CHttpFileObject;
class CFtpFileObject;
class CNetworkFileObject;

// Address kinds as GetUrlType gives them (the URL parser's service numbers).
inline constexpr int AFX_INET_SERVICE_FTP = 1;
inline constexpr int AFX_INET_SERVICE_GOPHER = 2;
inline constexpr int AFX_INET_SERVICE_HTTP = 3;
inline constexpr int AFX_INET_SERVICE_FILE = 0x1001;
inline constexpr int AFX_INET_SERVICE_MAILTO = 0x1002;
inline constexpr int AFX_INET_SERVICE_NEWS = 0x1005;
inline constexpr int AFX_INET_SERVICE_NNTP = 0x1006;
inline constexpr int AFX_INET_SERVICE_TELNET = 0x1008;
inline constexpr int AFX_INET_SERVICE_HTTPS = 0x100B;

// The facade singleton. It owns three transfer workers (HTTP and HTTPS, network and local files,
// FTP), each a message thread; a transfer is opened on the caller's thread and its bytes move on
// the worker's, which posts to the owner:
//   WMU_WORKER_PROGRESS (units 0..weight, weight) when the units change;
//   WMU_WORKER_COMPLETE (0, 0) when the transfer has ended, also after Abort or a failure while
//     the bytes moved;
//   WMU_ERROR (5, 0) when the destination can't be written, the HTTP answer isn't 2xx, or
//     reading or writing fails (then WMU_WORKER_COMPLETE follows); WMU_ERROR (4, 0) from the
//     network worker asked to download without a source.
// Calling order: the setters once at the start of a process, SetOwner by each task that
// transfers, any number of DownloadFile and remote queries one at a time (a query never while a
// transfer runs), Abort when a task ends, Stop once at the end. Texts are UTF-8; paths may use
// "\" or "/".
class CInternet {
 public:
  // The facade; the first call makes it and starts its workers (HTTP, network, FTP).
  static CInternet& GetInstance();

  // The thread (or window) that receives the workers' messages; 0: nobody, nothing is posted.
  void SetOwner(TargetId owner);

  // Credentials kept for the transfers: the HTTP pair answers a server's 401, the FTP pair logs
  // in (credentials written into an address win over both). The proxy pair is handed to the
  // workers, but a proxy's 407 is answered with the settings' proxy user name and password,
  // read when the proxy asks (see SetPromptTarget). None of them is ever logged.
  void SetProxyCredentials(const std::string& user, const std::string& password);
  void SetHttpCredentials(const std::string& user, const std::string& password);
  void SetFtpCredentials(const std::string& user, const std::string& password);

  // The server time-out in milliseconds: the HTTP and FTP connect time-out and the longest wait
  // for data; CTransferWorker::kDefaultTimeout until set. The processes pass SERVERTIMEOUT.
  void SetTimeout(int milliseconds);

  // Whom a transfer asks for proxy credentials when a proxy answers 407 and the settings lack
  // them (WMU_PROXY_AUTHENTICATION, prompt.h; the transfer's thread waits for the answer): the
  // process, which passes the request to its window. 0, as at first: nobody is asked. Outside
  // run mode "hidden" only.
  void SetPromptTarget(TargetId target);

  // Trusted roots (PEM) for HTTPS in place of the system's trust store; empty: the system's.
  // For tests and run commands that serve updates with a certificate of their own.
  void SetTrustedCaFile(const std::string& path);

  // Starts one transfer of `source` (an http, https or ftp address with the credentials already
  // put in, a network or local path) into `destination`: with `resume` a partial destination whose
  // stamp still matches the source is continued. True when the transfer was handed to a worker;
  // false, with nothing posted, for another kind of address, an address that doesn't parse or is
  // refused (a host under ".invalid"), a missing path, or an FTP login, folder or file that
  // can't be opened. Logs "CInternet::DownloadFile <source> -> <destination>" with the source's
  // user and password left out.
  bool DownloadFile(const std::string& source, const std::string& destination, bool resume);

  // About a remote file, without transferring it: the modification date "%04d-%02d-%02d" and
  // date-time "%04d-%02d-%02d/%02d:%02d:%02d" in local time ("1970-01-01",
  // "1970-01-01/00:00:00" when it can't be told), and the size in bytes (-1 when the file isn't
  // there or the answer isn't 2xx; 0 for an HTTP answer without a length). They block until the
  // server answers or the time-out passes.
  std::string GetRemoteFileDate(const std::string& source);
  std::string GetRemoteFileDateTime(const std::string& source);
  std::int64_t GetRemoteFileSize(const std::string& source);

  // Asks the servers of the http and https sources among these for their sizes at once (see
  // CHttpFileObject::PrefetchSizes), so that the GetRemoteFileSize of each that follows is
  // answered at once, with the same log lines; what no server answered with 2xx is asked again
  // the ordinary way. The answers are kept until ForgetRemoteFileSizes, the next prefetch or
  // Stop: they are for size queries that follow at once.
  void PrefetchRemoteFileSizes(const std::vector<std::string>& sources);
  void ForgetRemoteFileSizes();

  // The kind of the source: AFX_INET_SERVICE_FILE for an existing path whatever it looks like and
  // for a text that isn't an address; else the address's scheme (ftp 1, http 3, https 0x100B,
  // mail, news and others their numbers; file:// is a file).
  int GetUrlType(const std::string& source) const;

  // Ends a transfer in progress after its current block (it still posts WMU_WORKER_COMPLETE).
  // The next DownloadFile clears it.
  void Abort();

  // Aborts, then ends and frees the workers (HTTP, network, FTP). Afterwards every transfer
  // fails and every query gives its start value.
  void Stop();

  CInternet(const CInternet&) = delete;
  CInternet& operator=(const CInternet&) = delete;

 private:
  CInternet();
  ~CInternet();
  void StartWorkers();
  // Opens the worker for the source's kind, for a transfer or, with `query`, for the remote
  // queries alone; null when there is none or the open failed.
  CTransferWorker* OpenSource(const std::string& source, bool query);
  // Opens the source, asks the worker, closes it; `start` when it does not open.
  template <typename T, typename Query>
  T AskRemote(const std::string& source, T start, Query query);

  std::unique_ptr<CHttpFileObject> http_;
  std::unique_ptr<CNetworkFileObject> network_;
  std::unique_ptr<CFtpFileObject> ftp_;
  std::string proxy_user_;
  std::string proxy_password_;
  std::string http_user_;
  std::string http_password_;
  std::string ftp_user_;
  std::string ftp_password_;
  StopEvent stop_;
};

}  // namespace brelvo
