/*
 * Prepares a destination file for an open source, moves the bytes into it and reports to the owner
 * by messages. Download runs on the caller's thread: it opens, continues or truncates the
 * destination, sets the fields of the transfer and posts WMU_COPY_START. OnCopyStart then normally
 * runs on the worker's thread, calls the derived class's Transfer and posts the completion.
 * MoveBody passes blocks to WriteBlock, where done_ counts the file's bytes, the resumed part
 * included. Apart from the time-out the fields have no lock, so one thread at a time may use them.
 */
#include "updater/update/transfer_worker.h"

#include <fmt/format.h>

#include <stdexcept>

#include "platform/file_system.h"
#include "updater/core/functions.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/thread_messages.h"
#include "updater/update/failure_reason.h"
#include "updater/update/folder_path.h"
#include "updater/update/progress_weights.h"
#include "updater/update/resume_stamp.h"

namespace brelvo {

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
  // The last transfer's state is cleared before the early returns below: an empty destination_ is
  // how OnCopyStart knows that nothing was opened.
  stop_ = stop;
  destination_ = platform::File();
  destination_is_source_ = false;
  resume_offset_ = 0;
  destination_path_ = ToNativePath(destination);
  if (SourceFailed()) {
    Post(WMU_COPY_START);
    return;
  }
  using platform::OpenMode;
  const std::string stamp = ResumeStampText(SourceTime());
  // The common case first: no part is there yet (and its folder is made when it is missing).
  auto opened = platform::File::Open(destination_path_, OpenMode::kCreateNew);
  // For /a/b/c.bin the last slash is at 4 and /a/b is made; a slash at 0 means the root, which
  // needs no making.
  auto slash = destination_path_.find_last_of('/');
  if (!opened && opened.error() == std::errc::no_such_file_or_directory &&
      slash != std::string::npos && slash > 0 &&
      !CreateFolderPath(destination_path_.substr(0, slash))) {
    opened = platform::File::Open(destination_path_, OpenMode::kCreateNew);
  }
  if (opened) {
    // An answer that is whole already is written at once: its part never waits for a resume.
    if (resume && !BodyInHand()) WriteResumeStampFile(destination_path_, stamp);
  } else if (opened.error() == std::errc::file_exists) {
    const platform::FileInfo st = platform::InfoOf(destination_path_);
    // This test must precede the mode change and the truncation, which would alter or empty the
    // source itself.
    if (st.Exists() && IsSource(st)) {
      destination_is_source_ = true;
      Post(WMU_COPY_START);
      return;
    }
    // Without the owner's write bit the open for writing can be refused: 0444 becomes 0644.
    if (st.Exists() && !(st.mode & 0200)) {
      (void)platform::SetMode(destination_path_, st.mode | 0200);  // a failure shows at the open
    }
    std::int64_t size = GetRemoteSize();
    bool continued =
        resume && st.Exists() && size >= 0 && CanResumeWithStamp(destination_path_, stamp);
    if (continued) {
      opened = platform::File::Open(destination_path_, OpenMode::kCreateOrOpen);
      if (opened) {
        auto now = opened->Info();
        std::error_code err = now ? std::error_code{} : now.error();
        // The length comes from the open file, not from the earlier st: a part of 600 bytes gives
        // offset 600, and writing goes on there.
        if (!err) resume_offset_ = static_cast<std::int64_t>(now->size);
        if (!err) err = opened->Seek(static_cast<std::uint64_t>(resume_offset_));
        if (err) opened = std::unexpected(err);
      }
    } else {
      if (resume && !BodyInHand()) WriteResumeStampFile(destination_path_, stamp);
      opened = platform::File::Open(destination_path_, OpenMode::kCreateOrTruncate);
    }
  }
  if (!opened) {
    LogFailure(Reason("open", destination_path_, opened.error()));
    PostError(ERROR_COPYFILE);
    return;
  }
  destination_ = std::move(*opened);
  // A part longer than the remote file belongs to another file.
  if (resume_offset_ > GetRemoteSize() &&
      !GiveUpResume(fmt::format("CTransferWorker::Download -> the part file {} holds {} bytes, "
                                "more than the {} of the file{}",
                                destination_path_, resume_offset_, GetRemoteSize(),
                                kDroppedForTheWhole))) {
    return;
  }
  if (BodyInHand()) {
    OnCopyStart();
    return;
  }
  // From here on the worker's thread uses the fields, so nothing may be set after this post.
  Post(WMU_COPY_START);
}

void CTransferWorker::OnThreadMessage(const ThreadMessage& message) {
  if (message.message == WMU_COPY_START) OnCopyStart();
}

// A failed answer or an unopened destination ends with WMU_ERROR alone; a failure inside Transfer
// is followed by the completion too.
void CTransferWorker::OnCopyStart() {
  StartProgress(GetRemoteSize(), resume_offset_);
  // This replaces what StartProgress derived from the total: where the size is unknown but reads
  // 0, the file must not be held to 0 bytes.
  expected_ = MeasuredSize();
  // destination_ is not open in this case either, so this test has to come before the one for an
  // open destination.
  if (destination_is_source_) {
    PostComplete();
    return;
  }
  if (SourceFailed() || !destination_.IsOpen()) {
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
  expected_ = total >= 0 ? std::optional(total) : std::nullopt;
  progress_.Start(SizeToProgressWeight(total));
}

// done_ is compared, not the length on the disk; it started at the resume offset, so it stands for
// the whole file.
bool CTransferWorker::HasMeasuredSize() {
  if (!expected_ || done_ == *expected_) return true;
  // The figures first: a long path must not cut them off the log's line.
  LogFailure("the transfer ends with " + std::to_string(done_) +
             " bytes, the size measured for it is " + std::to_string(*expected_) + ": " +
             destination_path_);
  return false;
}

bool CTransferWorker::WriteBlock(std::string_view data, std::string* error) {
  if (std::error_code err = destination_.Write(data)) {
    *error = Reason("write", destination_path_, err);
    return false;
  }
  done_ += static_cast<std::int64_t>(data.size());
  int units = 0;
  if (progress_.Take(done_, total_, &units)) {
    PostToOwner(WMU_WORKER_PROGRESS, units, progress_.Weight());
  }
  return true;
}

bool CTransferWorker::GiveUpResume(const std::string& why) {
  CLog::GetInstance().WriteLine(why);
  // The stamp goes first: a part without it is never resumed, whatever it holds.
  std::string error;
  if (std::error_code err = DropResumeStampFile(destination_path_)) {
    error = Reason("remove the resume stamp of", destination_path_, err);
  } else {
    err = destination_.Truncate(0);
    if (!err) err = destination_.Seek(0);
    if (err) error = Reason("truncate", destination_path_, err);
  }
  if (!error.empty()) {
    Fail(error);
    return false;
  }
  // With the offset at 0, MoveBody treats the next body as a whole file; total_ and expected_ stay
  // as they were.
  resume_offset_ = 0;
  done_ = 0;
  return true;
}

void CTransferWorker::Fail(const std::string& reason) {
  LogFailure(reason);
  PostError(ERROR_COPYFILE);
  std::string error;
  if (!CloseDestination(std::nullopt, &error)) LogFailure(error);
}

// Asking consumes the signal: a second call gives false until the event is set again, so the
// caller must keep the answer.
bool CTransferWorker::StopRequested() { return stop_ != nullptr && stop_->TestAndReset(); }

bool CTransferWorker::CloseDestination(std::optional<std::time_t> modified, std::string* error) {
  if (!destination_.IsOpen()) return true;
  // The source's time is kept where it can be; the bytes do not depend on it.
  if (modified) (void)destination_.SetTimes({*modified, 0}, {*modified, 0});
  if (std::error_code err = destination_.Close()) {
    *error = Reason("close", destination_path_, err);
    return false;
  }
  return true;
}

// The callbacks note in flags why they ended the transfer, and the flags are then tested in order:
// an overrun or a refused resume returns with the destination still open, anything else goes on to
// close it.
std::optional<std::string> CTransferWorker::MoveBody(platform::CurlTransfer& body) {
  std::string error;
  bool stopped = false;
  bool write_failed = false;
  bool overrun = false;
  const std::int64_t resumed_at = resume_offset_;
  auto moved = body.Finish(
      [&](std::string_view data) {
        // Bytes past the measured size are not the rest of this file: they go nowhere.
        if (resumed_at > 0 && expected_ &&
            done_ + static_cast<std::int64_t>(data.size()) > *expected_) {
          // Resumed at 600 of 1000 bytes with done_ at 900, a block of 200 would reach 1100 and is
          // dropped whole.
          overrun = true;
          return false;
        }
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
        // StopRequested resets the event, so stopped holds the answer for later polls.
        if (StopRequested()) stopped = true;
        return stopped;
      });
  if (overrun) {
    return fmt::format("sent more than the {} bytes missing after byte {}", *expected_ - resumed_at,
                       resumed_at);
  }
  if (!moved && !stopped && resumed_at > 0 &&
      moved.error().kind == platform::CurlFailure::kResumeRefused) {
    return fmt::format("refused to resume at byte {} ({})", resumed_at, moved.error().message);
  }
  if (!moved && !stopped) {
    LogFailure(write_failed ? error : moved.error().message);
    PostError(ERROR_COPYFILE);
  } else if (moved && !HasMeasuredSize()) {
    PostError(ERROR_COPYFILE);
    // An empty error marks the move as failed, so that a failing close below does not post
    // WMU_ERROR a second time.
    moved = std::unexpected(platform::CurlError{});
  }
  // CloseDestination stands first in the condition so that it runs whether or not the move
  // succeeded.
  if (!CloseDestination(stopped ? std::nullopt : SourceTime(), &error) && moved) {
    LogFailure(error);
    PostError(ERROR_COPYFILE);
  }
  return std::nullopt;
}

void CTransferWorker::MoveNothing() {
  std::string error;
  // A failed close is only logged here, and the final step below still runs.
  if (!CloseDestination(SourceTime(), &error)) LogFailure(error);
  if (!OnDestinationComplete()) PostError(ERROR_COPYFILE);
}

}  // namespace brelvo
