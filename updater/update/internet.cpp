/*
 * Sorts a source by its kind, opens the worker that handles it and either starts a transfer there
 * or asks one question and closes it. OpenSource is the common way in for downloads and queries;
 * it returns null when no worker can serve the source, which becomes false or the query's start
 * value. The credentials stay here and go along with each open, while time-out, owner and the like
 * are passed straight to the workers. One stop event is shared with the running transfer:
 * DownloadFile clears it, Abort and Stop set it.
 */
#include "updater/update/internet.h"

#include <cctype>
#include <map>

#include "platform/curl_session.h"
#include "platform/file_system.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/test_reset.h"
#include "updater/update/ftp_file_object.h"
#include "updater/update/http_file_object.h"
#include "updater/update/network_file_object.h"

namespace brelvo {

namespace {

// The scheme of an address ("http" of "HTTP://h/"), or empty text when it has none.
std::string SchemeOf(const std::string& text) {
  auto colon = text.find(':');
  // A single letter before the colon is a drive, as in "C:\data", where the colon is at 1; it is
  // not a scheme.
  if (colon == std::string::npos || colon < 2) return "";
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  // With the colon at 2 or later the scheme has at least two characters, so the first one can be
  // read.
  return std::isalpha(static_cast<unsigned char>(scheme[0])) ? scheme : "";
}

}  // namespace

CInternet& CInternet::GetInstance() {
  static CInternet instance;
  static const bool registered = [] {
    // The old workers end before the new ones are made. Owner, time-out, prompt target and CA file
    // are not kept here, so a test that needs them sets them again after a reset.
    RegisterResetForTests([] {
      CInternet& internet = instance;
      internet.Stop();
      internet.SetProxyCredentials("", "");
      internet.SetHttpCredentials("", "");
      internet.SetFtpCredentials("", "");
      internet.StartWorkers();
    });
    return true;
  }();
  (void)registered;
  return instance;
}

CInternet::CInternet() { StartWorkers(); }

// The workers must end in the body: stop_ is declared last and so is destroyed before them, while
// a running transfer still holds a pointer to it.
CInternet::~CInternet() { Stop(); }

void CInternet::StartWorkers() {
  http_ = std::make_unique<CHttpFileObject>();
  network_ = std::make_unique<CNetworkFileObject>();
  ftp_ = std::make_unique<CFtpFileObject>();
  http_->Start();
  network_->Start();
  ftp_->Start();
  // The event starts out set, as after an Abort, and stays so until DownloadFile clears it.
  stop_.Set();
}

void CInternet::SetOwner(TargetId owner) {
  // After Stop the pointers are null, and the setters that pass values on do nothing.
  if (network_) network_->SetOwner(owner);
  if (http_) http_->SetOwner(owner);
  if (ftp_) ftp_->SetOwner(owner);
}

void CInternet::SetProxyCredentials(const std::string& user, const std::string& password) {
  // The pair is only stored and reaches a worker with the next open; a transfer already opened
  // keeps what it was given.
  proxy_user_ = user;
  proxy_password_ = password;
}

void CInternet::SetHttpCredentials(const std::string& user, const std::string& password) {
  http_user_ = user;
  http_password_ = password;
}

void CInternet::SetFtpCredentials(const std::string& user, const std::string& password) {
  ftp_user_ = user;
  ftp_password_ = password;
}

void CInternet::SetTimeout(int milliseconds) {
  if (network_) network_->SetTimeout(milliseconds);
  if (http_) http_->SetTimeout(milliseconds);
  if (ftp_) ftp_->SetTimeout(milliseconds);
}

void CInternet::SetPromptTarget(TargetId target) {
  if (http_) http_->SetPromptTarget(target);
}

void CInternet::SetTrustedCaFile(const std::string& path) {
  if (http_) http_->SetCaFile(path);
}

int CInternet::GetUrlType(const std::string& source) const {
  // The disk is asked first, so an existing path is a file even if its name reads like an address.
  if (platform::InfoOf(ToNativePath(source)).Exists()) return AFX_INET_SERVICE_FILE;
  static const std::map<std::string, int> kServices = {
      {"ftp", AFX_INET_SERVICE_FTP},       {"gopher", AFX_INET_SERVICE_GOPHER},
      {"http", AFX_INET_SERVICE_HTTP},     {"https", AFX_INET_SERVICE_HTTPS},
      {"file", AFX_INET_SERVICE_FILE},     {"mailto", AFX_INET_SERVICE_MAILTO},
      {"news", AFX_INET_SERVICE_NEWS},     {"nntp", AFX_INET_SERVICE_NNTP},
      {"telnet", AFX_INET_SERVICE_TELNET},
  };
  std::string scheme = SchemeOf(source);
  auto it = kServices.find(scheme);
  // Plain paths, drive paths and unknown schemes all end up here as files, and the network worker
  // finds out whether they exist.
  if (it == kServices.end()) return AFX_INET_SERVICE_FILE;
  // Addresses of a server need one: "http://" alone does not parse.
  if (it->second == AFX_INET_SERVICE_FTP || it->second == AFX_INET_SERVICE_HTTP ||
      it->second == AFX_INET_SERVICE_HTTPS) {
    auto parts = platform::ParseUrl(source);
    if (!parts || parts->host.empty()) return AFX_INET_SERVICE_FILE;
  }
  return it->second;
}

CTransferWorker* CInternet::OpenSource(const std::string& source, bool query) {
  // The three workers are made together and freed together, so this one check stands for all of
  // them.
  if (!http_) return nullptr;
  switch (GetUrlType(source)) {
    case AFX_INET_SERVICE_FTP:
      return ftp_->Open(source, proxy_user_, proxy_password_, ftp_user_, ftp_password_) ? ftp_.get()
                                                                                        : nullptr;
    case AFX_INET_SERVICE_HTTP:
    case AFX_INET_SERVICE_HTTPS: {
      // Only HTTP opens differently for a query; the FTP and file workers open the same way for
      // both uses.
      bool opened =
          query ? http_->OpenForQuery(source, proxy_user_, proxy_password_, http_user_,
                                      http_password_)
                : http_->Open(source, proxy_user_, proxy_password_, http_user_, http_password_);
      return opened ? http_.get() : nullptr;
    }
    case AFX_INET_SERVICE_FILE:
      return network_->Open(source) ? network_.get() : nullptr;
    // Kinds that are recognised but have no worker, such as mailto or news, are refused here.
    default:
      return nullptr;
  }
}

bool CInternet::DownloadFile(const std::string& source, const std::string& destination,
                             bool resume) {
  // This comes before the open, because the event may still be set from the start or an earlier
  // Abort and would end the new transfer. An Abort that arrives later still counts.
  stop_.Reset();
  CLog::GetInstance().WriteFormat("CInternet::DownloadFile {} -> {}",
                                  platform::UrlWithoutCredentials(source), destination);
  CTransferWorker* worker = OpenSource(source, false);
  if (worker == nullptr) return false;
  // The call hands over the work and returns true; how the transfer ends is told by the worker's
  // messages. The worker keeps the address of stop_, so the event must outlive the transfer.
  worker->Download(destination, resume, &stop_);
  return true;
}

template <typename T, typename Query>
T CInternet::AskRemote(const std::string& source, T start, Query query) {
  CTransferWorker* worker = OpenSource(source, true);
  if (worker == nullptr) return start;
  // The answer is taken before Close, while the source is still open. Downloads use the same
  // worker objects, which is why a query must not overlap a transfer.
  T answer = query(*worker);
  worker->Close();
  return answer;
}

std::string CInternet::GetRemoteFileDate(const std::string& source) {
  return AskRemote<std::string>(source, "1970-01-01",
                                [](CTransferWorker& w) { return w.GetRemoteDate(); });
}

std::string CInternet::GetRemoteFileDateTime(const std::string& source) {
  return AskRemote<std::string>(source, "1970-01-01/00:00:00",
                                [](CTransferWorker& w) { return w.GetRemoteDateTime(); });
}

std::int64_t CInternet::GetRemoteFileSize(const std::string& source) {
  std::int64_t size = -1;
  // A size fetched in advance saves the round trip; without one the server is asked in the
  // ordinary way.
  if (http_ && http_->TakePrefetchedSize(source, &size)) return size;
  return AskRemote<std::int64_t>(source, -1, [](CTransferWorker& w) { return w.GetRemoteSize(); });
}

void CInternet::PrefetchRemoteFileSizes(const std::vector<std::string>& sources) {
  if (!http_) return;
  std::vector<std::string> addresses;
  for (const std::string& source : sources) {
    int type = GetUrlType(source);
    // Other kinds are left out and get their size later from their own worker, one at a time.
    if (type == AFX_INET_SERVICE_HTTP || type == AFX_INET_SERVICE_HTTPS) {
      addresses.push_back(source);
    }
  }
  http_->PrefetchSizes(addresses, http_user_, http_password_);
}

void CInternet::ForgetRemoteFileSizes() {
  if (http_) http_->ForgetPrefetchedSizes();
}

// This only sets the event and does not wait, so the transfer may still be finishing when it
// returns.
void CInternet::Abort() { stop_.Set(); }

void CInternet::Stop() {
  // The event is set first so that a running transfer ends early instead of going on while its
  // worker is being freed. A second call finds null pointers and does no harm, which the
  // destructor relies on after an explicit Stop.
  stop_.Set();
  http_.reset();
  network_.reset();
  ftp_.reset();
}

}  // namespace brelvo
