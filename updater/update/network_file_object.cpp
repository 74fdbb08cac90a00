#include "updater/update/network_file_object.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "updater/core/native_path.h"
#include "updater/core/thread_messages.h"

namespace brelvo {

namespace {

constexpr std::size_t kBlock = 256 * 1024;

}  // namespace

CNetworkFileObject::~CNetworkFileObject() {
  PostQuit();
  Wait();
  Close();
}

bool CNetworkFileObject::Open(const std::string& source) {
  if (source_ >= 0) Close();
  path_ = ToNativePath(source);
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) return false;
  source_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  int err = errno;
  if (source_ >= 0 && (::fstat(source_, &stat_) != 0 || S_ISDIR(stat_.st_mode))) {
    err = EISDIR;
    Close();
  }
  if (source_ < 0) {
    LogFailure("open " + path_ + ": " + std::strerror(err));
    PostError(ERROR_COPYFILE);
    return false;
  }
  return true;
}

void CNetworkFileObject::Close() {
  if (source_ >= 0) ::close(source_);
  source_ = -1;
  stat_ = {};
}

std::int64_t CNetworkFileObject::GetRemoteSize() const {
  return source_ >= 0 ? static_cast<std::int64_t>(stat_.st_size) : -1;
}

std::optional<std::time_t> CNetworkFileObject::SourceTime() const {
  if (source_ < 0) return std::nullopt;
  return stat_.st_mtime;
}

bool CNetworkFileObject::IsSource(const struct stat& destination) const {
  return source_ >= 0 && destination.st_dev == stat_.st_dev && destination.st_ino == stat_.st_ino;
}

void CNetworkFileObject::OnNoSource() { PostError(ERROR_FILENOTFOUND); }

void CNetworkFileObject::OnDestinationComplete() {
  // The destination carries the source's times and permission bits.
  const struct timespec times[2] = {stat_.st_atim, stat_.st_mtim};
  ::utimensat(AT_FDCWD, DestinationPath().c_str(), times, 0);
  ::chmod(DestinationPath().c_str(), (stat_.st_mode & 0777) | S_IWUSR);
}

void CNetworkFileObject::Transfer() {
  std::string error;
  std::vector<char> buffer(kBlock);
  std::int64_t position = ResumeOffset();
  bool stopped = false;
  bool failed = false;
  for (;;) {
    ssize_t n = ::pread(source_, buffer.data(), buffer.size(), position);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "read " + path_ + ": " + std::strerror(errno);
      failed = true;
      break;
    }
    if (n == 0) break;
    position += n;
    if (!WriteBlock(std::string_view(buffer.data(), static_cast<size_t>(n)), &error)) {
      failed = true;
      break;
    }
    if (StopRequested()) {
      stopped = true;
      break;
    }
  }
  if (failed) {
    LogFailure(error);
    PostError(ERROR_COPYFILE);
  }
  if (!CloseDestination(std::nullopt, &error) && !failed && !stopped) {
    LogFailure(error);
    PostError(ERROR_COPYFILE);
  }
  if (!stopped) OnDestinationComplete();
}

}  // namespace brelvo
