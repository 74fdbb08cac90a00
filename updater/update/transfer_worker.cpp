#include "updater/update/transfer_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/replace_file.h"
#include "updater/core/functions.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/thread_messages.h"
#include "updater/update/folder_path.h"
#include "updater/update/progress_weights.h"
#include "updater/update/resume_stamp.h"

namespace brelvo {

namespace {

std::string Reason(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

}  // namespace

void CTransferWorker::LogFailure(const std::string& reason) {
  CLog::GetInstance().WriteException(std::runtime_error(reason));
}

void CTransferWorker::ApplyTimeouts(platform::CurlOptions* options) const {
  options->connect_timeout = std::chrono::milliseconds(GetTimeout());
  options->stall_timeout = std::chrono::milliseconds(GetTimeout());
  options->stall_speed = kMinTransferSpeed;
}

std::string CTransferWorker::GetRemoteDate() const {
  auto t = HasSource() ? SourceTime() : std::nullopt;
  return t ? FormatLocalDate(*t, false) : "1970-01-01";
}

std::string CTransferWorker::GetRemoteDateTime() const {
  auto t = HasSource() ? SourceTime() : std::nullopt;
  return t ? FormatLocalDate(*t, true) : "1970-01-01/00:00:00";
}

void CTransferWorker::Download(const std::string& destination, bool resume, StopEvent* stop) {
  if (!HasSource()) {
    OnNoSource();
    return;
  }
  stop_ = stop;
  if (destination_ >= 0) ::close(destination_);
  destination_ = -1;
  destination_is_source_ = false;
  resume_offset_ = 0;
  destination_path_ = ToNativePath(destination);
  if (SourceFailed()) {
    Post(WMU_COPY_START);
    return;
  }
  const std::string stamp = ResumeStampText(SourceTime());
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  // The common case first: no part is there yet (and its folder is made when it is missing).
  destination_ = ::open(destination_path_.c_str(), flags | O_EXCL, 0666);
  auto slash = destination_path_.find_last_of('/');
  if (destination_ < 0 && errno == ENOENT && slash != std::string::npos && slash > 0 &&
      CreateFolderPath(destination_path_.substr(0, slash))) {
    destination_ = ::open(destination_path_.c_str(), flags | O_EXCL, 0666);
  }
  if (destination_ >= 0) {
    // An answer that is whole already is written at once: its part never waits for a resume.
    if (resume && !BodyInHand()) WriteResumeStampFile(destination_path_, stamp);
  } else if (errno == EEXIST) {
    struct stat st {};
    bool exists = ::stat(destination_path_.c_str(), &st) == 0;
    if (exists && IsSource(st)) {
      destination_is_source_ = true;
      Post(WMU_COPY_START);
      return;
    }
    if (exists && !(st.st_mode & S_IWUSR)) {
      ::chmod(destination_path_.c_str(), (st.st_mode & 07777) | S_IWUSR);
    }
    std::int64_t size = GetRemoteSize();
    bool continued = resume && exists && size >= 0 && CanResumeWithStamp(destination_path_, stamp);
    if (continued) {
      destination_ = ::open(destination_path_.c_str(), flags, 0666);
      struct stat now {};
      if (destination_ >= 0 && ::fstat(destination_, &now) == 0) {
        resume_offset_ = now.st_size;
        // A local part larger than the remote file belongs to another file: start again.
        if (resume_offset_ > size && ::ftruncate(destination_, 0) == 0) resume_offset_ = 0;
        ::lseek(destination_, resume_offset_, SEEK_SET);
      }
    } else {
      if (resume && !BodyInHand()) WriteResumeStampFile(destination_path_, stamp);
      destination_ = ::open(destination_path_.c_str(), flags | O_TRUNC, 0666);
    }
  }
  if (destination_ < 0) {
    LogFailure(Reason("open", destination_path_, errno));
    PostError(ERROR_COPYFILE);
    return;
  }
  if (BodyInHand()) {
    OnCopyStart();
    return;
  }
  Post(WMU_COPY_START);
}

void CTransferWorker::OnThreadMessage(const ThreadMessage& message) {
  if (message.message == WMU_COPY_START) OnCopyStart();
}

void CTransferWorker::OnCopyStart() {
  StartProgress(GetRemoteSize(), resume_offset_);
  if (destination_is_source_) {
    PostComplete();
    return;
  }
  if (SourceFailed() || destination_ < 0) {
    OnFailedAnswer();
    PostError(ERROR_COPYFILE);
    return;
  }
  // A resumed file that is whole already moves nothing; a body of unknown length (the size then
  // reads 0) is always moved.
  if (resume_offset_ > 0 && resume_offset_ == total_) {
    MoveNothing();
  } else {
    Transfer();
  }
  PostComplete();
}

void CTransferWorker::StartProgress(std::int64_t total, std::int64_t done) {
  total_ = total;
  done_ = done;
  progress_.Start(SizeToProgressWeight(total));
}

bool CTransferWorker::WriteBlock(std::string_view data, std::string* error) {
  while (!data.empty()) {
    ssize_t n = ::write(destination_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = Reason("write", destination_path_, errno);
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
    done_ += n;
  }
  int units = 0;
  if (progress_.Take(done_, total_, &units)) {
    PostToOwner(WMU_WORKER_PROGRESS, units, progress_.Weight());
  }
  return true;
}

bool CTransferWorker::RestartDestination(std::string* error) {
  if (::ftruncate(destination_, 0) != 0 || ::lseek(destination_, 0, SEEK_SET) != 0) {
    *error = Reason("truncate", destination_path_, errno);
    return false;
  }
  resume_offset_ = 0;
  done_ = 0;
  return true;
}

bool CTransferWorker::StopRequested() { return stop_ != nullptr && stop_->TestAndReset(); }

bool CTransferWorker::CloseDestination(std::optional<std::time_t> modified, std::string* error) {
  if (destination_ < 0) return true;
  bool ok = true;
  if (modified) {
    const struct timespec times[2] = {{*modified, 0}, {*modified, 0}};
    ::futimens(destination_, times);
  }
  if (::close(destination_) != 0) {
    *error = Reason("close", destination_path_, errno);
    ok = false;
  }
  destination_ = -1;
  return ok;
}

void CTransferWorker::MoveBody(platform::CurlTransfer& body) {
  std::string error;
  bool stopped = false;
  bool write_failed = false;
  auto moved = body.Finish(
      [&](std::string_view data) {
        if (!WriteBlock(data, &error)) {
          write_failed = true;
          return false;
        }
        if (StopRequested()) {
          stopped = true;
          return false;
        }
        return true;
      },
      [&] {
        if (StopRequested()) stopped = true;
        return stopped;
      });
  if (!moved && !stopped) {
    LogFailure(write_failed ? error : moved.error().message);
    PostError(ERROR_COPYFILE);
  }
  if (!CloseDestination(stopped ? std::nullopt : SourceTime(), &error) && moved) {
    LogFailure(error);
    PostError(ERROR_COPYFILE);
  }
}

void CTransferWorker::MoveNothing() {
  std::string error;
  if (!CloseDestination(SourceTime(), &error)) LogFailure(error);
  OnDestinationComplete();
}

}  // namespace brelvo
