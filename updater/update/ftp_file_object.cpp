#include "updater/update/ftp_file_object.h"

#include "updater/core/thread_messages.h"

namespace brelvo {

CFtpFileObject::~CFtpFileObject() {
  PostQuit();
  Wait();
}

bool CFtpFileObject::Open(const std::string& url, const std::string& proxy_user,
                          const std::string& proxy_password, const std::string& ftp_user,
                          const std::string& ftp_password) {
  if (request_) Close();
  url_ = url;
  proxy_user_ = proxy_user;
  proxy_password_ = proxy_password;
  ftp_user_ = ftp_user;
  ftp_password_ = ftp_password;
  return Connect();
}

void CFtpFileObject::Close() {
  request_.reset();
  answer_ = platform::CurlResponse{};
}

platform::CurlOptions CFtpFileObject::RequestOptions() const {
  platform::CurlOptions o;
  o.url = url_;
  o.protocols = {"ftp"};
  ApplyTimeouts(&o);
  o.max_redirects = 0;
  o.ftp_active = true;
  o.fetch_file_time = true;
  o.head_only = true;
  o.connections = connections_;
  if (auto parts = platform::ParseUrl(url_); parts && parts->user.empty()) {
    o.user = ftp_user_;
    o.password = ftp_password_;
  }
  return o;
}

bool CFtpFileObject::Connect() {
  Close();
  auto parts = platform::ParseUrl(url_);
  if (!parts || parts->scheme != "ftp" || parts->host.empty()) return false;
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    auto made = platform::CurlTransfer::Make(RequestOptions());
    if (!made) return false;
    auto begun = (*made)->Begin();
    if (begun) {
      request_ = std::move(*made);
      answer_ = request_->Response();
      return true;
    }
    if (begun.error().kind != platform::CurlFailure::kConnect) return false;
  }
  return false;
}

std::int64_t CFtpFileObject::GetRemoteSize() const {
  return request_ ? answer_.content_length : -1;
}

std::optional<std::time_t> CFtpFileObject::SourceTime() const {
  if (!request_ || !answer_.file_time) return std::nullopt;
  return static_cast<std::time_t>(*answer_.file_time);
}

bool CFtpFileObject::Retrieve(std::int64_t offset) {
  // The bytes come by a transfer of their own, read to the end of the data connection whatever
  // size the server gave, so that a file longer than its SIZE is found out (the size check of
  // MoveBody), not cut at it.
  platform::CurlOptions o = RequestOptions();
  o.head_only = false;
  o.ignore_length = true;
  o.resume_from = offset;
  auto made = platform::CurlTransfer::Make(o);
  if (!made) {
    Fail(made.error().message);
    return false;
  }
  request_ = std::move(*made);
  return true;
}

void CFtpFileObject::Transfer() {
  // A resumed file starts at the local length (REST): it goes on exactly where it stopped, unless
  // the server does not start there; then the whole file comes once.
  if (!Retrieve(ResumeOffset())) return;
  std::optional<std::string> refused = MoveBody(*request_);
  if (!refused) return;
  const std::string shown = platform::UrlWithoutCredentials(url_);
  if (!GiveUpResume("CFtpFileObject::Transfer -> " + shown + " " + *refused +
                    kDroppedForTheWhole) ||
      !Retrieve(0)) {
    return;
  }
  if (auto again = MoveBody(*request_)) Fail(shown + " " + *again);
}

}  // namespace brelvo
