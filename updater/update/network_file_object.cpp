/*
 * Copies a file named by a path into the destination that the base transfer worker holds. Open
 * checks the source and keeps its handle together with the metadata read through it; Transfer
 * reads blocks from the resume offset on, passes them to WriteBlock and closes the destination
 * before its times and mode are set. Size, time and identity are answered from that stored
 * metadata, and only while the source is open.
 */
#include "updater/update/network_file_object.h"

#include <vector>

#include "updater/core/native_path.h"
#include "updater/core/thread_messages.h"

namespace brelvo {

namespace {

constexpr std::size_t kBlock = 256 * 1024;

}  // namespace

CNetworkFileObject::~CNetworkFileObject() {
  // Wait comes before Close because Transfer reads through source_. All this happens here since
  // the members and overrides of this class are gone once the base destructor runs.
  PostQuit();
  Wait();
  Close();
}

bool CNetworkFileObject::Open(const std::string& source) {
  if (source_.IsOpen()) Close();
  path_ = ToNativePath(source);
  if (!platform::InfoOf(path_).Exists()) return false;
  auto opened = platform::File::Open(path_, platform::OpenMode::kRead);
  std::error_code err = opened ? std::error_code{} : opened.error();
  if (opened) {
    // Asked of the open handle, not of the path, so type and size describe the file that will be
    // read even if the path is replaced meanwhile.
    auto info = opened->Info();
    if (!info || info->IsFolder()) {
      err = info ? std::make_error_code(std::errc::is_a_directory) : info.error();
    } else {
      source_ = std::move(*opened);
      stat_ = *info;
    }
  }
  if (err) {
    LogFailure("open " + path_ + ": " + err.message());
    PostError(ERROR_COPYFILE);
    return false;
  }
  return true;
}

void CNetworkFileObject::Close() {
  source_ = platform::File();
  stat_ = {};
}

std::int64_t CNetworkFileObject::GetRemoteSize() const {
  return source_.IsOpen() ? static_cast<std::int64_t>(stat_.size) : -1;
}

std::optional<std::time_t> CNetworkFileObject::SourceTime() const {
  if (!source_.IsOpen()) return std::nullopt;
  return stat_.modified.tv_sec;
}

bool CNetworkFileObject::IsSource(const platform::FileInfo& destination) const {
  return source_.IsOpen() && destination.SameFile(stat_);
}

void CNetworkFileObject::OnNoSource() { PostError(ERROR_FILENOTFOUND); }

bool CNetworkFileObject::OnDestinationComplete() {
  // The destination carries the source's permission bits (a program stays one) and, where they
  // can be given, its times.
  (void)platform::SetTimes(DestinationPath(), stat_.accessed, stat_.modified);
  // Only the permission bits are taken over, and the owner can always write: a source mode of
  // 04555 gives 0555, then 0755.
  if (std::error_code err = platform::SetMode(DestinationPath(), (stat_.mode & 0777) | 0200)) {
    LogFailure("chmod " + DestinationPath() + ": " + err.message());
    return false;
  }
  return true;
}

void CNetworkFileObject::Transfer() {
  std::string error;
  std::vector<char> buffer(kBlock);
  std::uint64_t position = static_cast<std::uint64_t>(ResumeOffset());
  bool stopped = false;
  bool failed = false;
  for (;;) {
    auto n = source_.ReadAt(buffer.data(), buffer.size(), position);
    if (!n) {
      error = "read " + path_ + ": " + n.error().message();
      failed = true;
      break;
    }
    if (*n == 0) break;
    position += *n;
    if (!WriteBlock(std::string_view(buffer.data(), *n), &error)) {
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
  } else if (!stopped && !HasMeasuredSize()) {
    failed = true;
    PostError(ERROR_COPYFILE);
  }
  if (!CloseDestination(std::nullopt, &error) && !failed && !stopped) {
    LogFailure(error);
    PostError(ERROR_COPYFILE);
    failed = true;
  }
  // Runs after a failure too, but not after a stop. The flag `failed` keeps this method to one
  // ERROR_COPYFILE, however many steps go wrong.
  if (!stopped && !OnDestinationComplete() && !failed) PostError(ERROR_COPYFILE);
}

}  // namespace brelvo
