// The transfer worker for FTP sources.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/curl_session.h"
#include "updater/update/transfer_worker.h"

namespace brelvo {

// FTP over libcurl in active mode, always without a proxy. Open logs in, enters the file's folder
// and asks for the file's size (SIZE) and time (MDTM); the bytes move on the worker's thread by a
// RETR of their own, read to the end of the data connection, and must end the file with the size
// that SIZE gave. A resumed download continues at the local length (REST); when the server
// refuses the REST or sends more than the missing bytes, the resume is given up
// (CTransferWorker::GiveUpResume) and the whole file is fetched, once. A file at the server's
// root ("ftp://host/name") is fetched from the login folder. The login is kept from one transfer
// to the next one of the same server and user.
class CFtpFileObject : public CTransferWorker {
 public:
  // Connection attempts when the server cannot be reached.
  static constexpr int kConnectAttempts = 3;

  ~CFtpFileObject() override;

  // Closes what is open, then connects with the FTP user name and password (those written into
  // the address win; none: anonymous). False when the address does not parse, the login is
  // refused, the folder cannot be entered or the file cannot be opened; nothing is posted then.
  bool Open(const std::string& url, const std::string& proxy_user,
            const std::string& proxy_password, const std::string& ftp_user,
            const std::string& ftp_password);
  void Close() override;

  // The size the server gave; -1 when it gave none or nothing is open.
  std::int64_t GetRemoteSize() const override;

 protected:
  bool HasSource() const override { return request_ != nullptr; }
  std::optional<std::time_t> SourceTime() const override;
  void Transfer() override;

 private:
  bool Connect();
  // On the worker's thread: makes the transfer of the file's bytes from `offset` the open
  // request. False when it cannot be made: the failure is then logged and posted and the
  // destination closed.
  [[nodiscard]] bool Retrieve(std::int64_t offset);
  platform::CurlOptions RequestOptions() const;

  std::string url_;
  std::string proxy_user_;
  std::string proxy_password_;
  std::string ftp_user_;
  std::string ftp_password_;
  std::unique_ptr<platform::CurlTransfer> request_;
  platform::CurlResponse answer_;
  // The control connections kept between transfers.
  const std::shared_ptr<platform::CurlConnectionCache> connections_ =
      platform::CurlConnectionCache::Make();
};

}  // namespace brelvo
