// What the three transfer workers behind CInternet share: the stop event, the destination with its
// resume stamp, the block loop's writing and progress, and the messages to the owner.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/curl_session.h"
#include "platform/file_system.h"
#include "updater/core/thread_messages.h"
#include "updater/update/task_thread.h"
#include "updater/update/worker_progress.h"

namespace brelvo {

// An auto-reset event: Set signals it, and the first TestAndReset that sees it signalled resets
// it. Made signalled. Any thread may use it.
class StopEvent {
 public:
  void Set() { set_.store(true); }
  void Reset() { set_.store(false); }
  bool TestAndReset() { return set_.exchange(false); }

 private:
  std::atomic<bool> set_{true};
};

// A transfer worker: a message thread whose owner (a task) receives WMU_WORKER_PROGRESS,
// WMU_WORKER_COMPLETE and WMU_ERROR. Open, Download, Close and the remote queries run on the
// caller's thread; the bytes move on the worker's own thread after WMU_COPY_START, except those
// of an answer that had arrived whole with its headers: Download writes it at once, so that a
// small file costs no hand-over between threads (the owner gets the same messages, posted). The
// caller touches nothing of the worker between Download and the completion or error message.
class CTransferWorker : public COwnedThread {
 public:
  // Until a time-out is set the workers use this many milliseconds.
  static constexpr int kDefaultTimeout = 3000;
  // How long a worker and the task that owns it watch for each other's next message before they
  // sleep: each file of a download is handed over and back within this, and a sleeping thread
  // would take longer to wake than many small files take to move.
  static constexpr std::chrono::microseconds kHandOffSpin{300};

  CTransferWorker() { SetSpinWait(kHandOffSpin); }

  // The end of the log line of a resume given up for a download of the whole file.
  static constexpr const char* kDroppedForTheWhole =
      ": the part file and its resume stamp are dropped and the file is downloaded whole";

  // The floor of a transfer's speed in bytes a second: a transfer (or the wait for its answer)
  // that stays below it on average for longer than the time-out fails, so that a server that
  // trickles cannot hold a run for ever.
  static constexpr long kMinTransferSpeed = 1024;

  // Connect and receive time-out in milliseconds; may be set at any time.
  void SetTimeout(int milliseconds) { timeout_.store(milliseconds); }
  int GetTimeout() const { return timeout_.load(); }
  // Puts the time-out and the speed floor into a request's options.
  void ApplyTimeouts(platform::CurlOptions* options) const;

  // Prepares the destination for the open source and posts WMU_COPY_START to the worker's own
  // thread: its folder is made when missing; with `resume` and a stamp that matches the source's,
  // it is continued from its length (a part longer than the source gives the resume up, see
  // GiveUpResume), else it is truncated (with `resume` a new stamp is written first, unless the
  // whole answer is in hand and written at once). An answer that must not reach
  // the file (an HTTP status other than 200) and a destination that is the source itself leave the
  // destination untouched. When the destination cannot be opened, WMU_ERROR 5 is posted and nothing
  // else. Without an open source nothing happens (the network worker posts WMU_ERROR 4).
  void Download(const std::string& destination, bool resume, StopEvent* stop);

  // Forgets the source (and what the last transfer holds).
  virtual void Close() = 0;

  // The open source's modification date "%04d-%02d-%02d" and date-time
  // "%04d-%02d-%02d/%02d:%02d:%02d" in local time; "1970-01-01" and "1970-01-01/00:00:00" without
  // a source or a known time.
  std::string GetRemoteDate() const;
  std::string GetRemoteDateTime() const;
  // The open source's size in bytes; -1 without a source or when it is not there.
  virtual std::int64_t GetRemoteSize() const = 0;

 protected:
  // Facts of the open source.
  virtual bool HasSource() const = 0;
  virtual std::optional<std::time_t> SourceTime() const = 0;
  // Whether the answer is a failure that must not reach the destination.
  virtual bool SourceFailed() const { return false; }
  // Whether the whole answer is in hand already: nothing is left to wait for.
  virtual bool BodyInHand() const { return false; }
  // Whether the destination (what lies there is given) is the source itself.
  virtual bool IsSource(const platform::FileInfo& /*destination*/) const { return false; }
  // The size the whole file must end with, as measured when the source was opened; none when
  // the source did not say.
  virtual std::optional<std::int64_t> MeasuredSize() const {
    std::int64_t size = GetRemoteSize();
    return size >= 0 ? std::optional(size) : std::nullopt;
  }
  // Download without an open source.
  virtual void OnNoSource() {}
  // On the worker's thread: moves the bytes from the resume offset into the open destination and
  // closes it; a failure is logged and posted as WMU_ERROR 5. WMU_WORKER_COMPLETE follows.
  virtual void Transfer() = 0;
  // On the worker's thread, when the answer failed: lets go of what the answer holds.
  virtual void OnFailedAnswer() {}
  // On the worker's thread, after the destination holds the whole file and was closed: false
  // (with a log line) when what it does to the file failed.
  virtual bool OnDestinationComplete() { return true; }

  // For Transfer.
  std::int64_t ResumeOffset() const { return resume_offset_; }
  const std::string& DestinationPath() const { return destination_path_; }
  // Starts the progress of an item of `total` bytes (-1 unknown) at `done` bytes; the whole file
  // must then end with `total` bytes when it is known.
  void StartProgress(std::int64_t total, std::int64_t done);
  // Whether the destination holds exactly the size measured for the file (or none is known);
  // else the failure, with both figures, is logged.
  bool HasMeasuredSize();
  // Writes a block at the destination's end and reports the progress. False when writing failed
  // (the reason in `*error`).
  bool WriteBlock(std::string_view data, std::string* error);
  // Gives up the resume of the destination before a byte of the file's start is written to it:
  // logs `why`, removes the stamp for good (flushed to the disk first, so that no later run asks
  // for the rest again, whatever ends this one) and empties the destination to take the file from
  // its first byte. False when either failed: the failure is then logged and posted as
  // WMU_ERROR 5 and the destination closed.
  [[nodiscard]] bool GiveUpResume(const std::string& why);
  // Ends the transfer with a failure: logs `reason`, posts WMU_ERROR 5, closes the destination
  // (it keeps its stamp for a later resume).
  void Fail(const std::string& reason);
  // True once after CInternet::Abort: the loop must end after the current block.
  bool StopRequested();
  // Closes the destination; with a known source time, gives it that modification time.
  // False when closing reported a failure.
  bool CloseDestination(std::optional<std::time_t> modified, std::string* error);
  // Closes the destination when nothing is left to move (it holds the whole file already).
  void MoveNothing();
  // Moves the body into the destination, ending after the current block when CInternet::Abort
  // asks, then closes the destination (with the source's time when the body came whole; a stopped
  // file keeps its stamp for a later resume). A failure, and a body that does not end the file
  // with its measured size, is logged and posted as WMU_ERROR 5; nothing is returned then.
  // A resumed body that turns out not to be the rest of the file (the server refused the resume,
  // or it sends more than the bytes missing) is not written on: what refused it is returned, with
  // nothing posted and the destination still open, for GiveUpResume and a download of the whole.
  [[nodiscard]] std::optional<std::string> MoveBody(platform::CurlTransfer& body);
  // Logs a failure of the transfer as an exception.
  static void LogFailure(const std::string& reason);
  void PostError(int code) { PostToOwner(WMU_ERROR, code); }
  void PostComplete() { PostToOwner(WMU_WORKER_COMPLETE); }

  std::int64_t Done() const { return done_; }
  std::int64_t Total() const { return total_; }

 private:
  void OnThreadMessage(const ThreadMessage& message) final;
  void OnCopyStart();

  std::atomic<int> timeout_{kDefaultTimeout};
  StopEvent* stop_ = nullptr;
  std::string destination_path_;
  platform::File destination_;
  std::optional<std::int64_t> expected_;  // the size the whole file must end with
  bool destination_is_source_ = false;
  std::int64_t resume_offset_ = 0;
  std::int64_t done_ = 0;
  std::int64_t total_ = -1;
  WorkerProgress progress_;
};

}  // namespace brelvo
