/*
 * Copies one file for an owner and reports by posted messages. StartFileCopy opens both files
 * through copier_ on the caller's thread, then runs OnCopyStart directly for a small source or
 * posts WMU_COPY_START so that the worker's loop runs it. The prepared copier_ and the stored
 * paths carry over between the two steps, so a new copy must not begin before the last one has
 * completed.
 */
#include "updater/update/copy_file.h"

#include <stdexcept>

#include "updater/core/log.h"
#include "updater/core/thread_messages.h"
#include "updater/update/progress_weights.h"

namespace brelvo {

namespace {

void LogFailure(int line, const std::string& source, const std::string& destination,
                const std::string& reason) {
  CLog& log = CLog::GetInstance();
  log.WriteFormat("(LINE:{}){} -> copy file failed: {} -> {}", line, "CCopyFile::StartFileCopy",
                  source, destination);
  log.WriteException(std::runtime_error(reason));
}

}  // namespace

CCopyFile::~CCopyFile() {
  // The loop must have ended before the members go.
  PostQuit();
  Wait();
}

void CCopyFile::StartFileCopy(const std::string& source, const std::string& destination,
                              bool keep_existing, CopyKind kind) {
  // Stored before the message is posted, because OnCopyStart logs them later, possibly on the
  // worker's thread.
  source_ = source;
  destination_ = destination;
  switch (copier_.Prepare(source, destination, keep_existing, kind)) {
    case CopyPrepare::kReady:
      if (copier_.SourceLength() <= kCopyOnCallerBytes) {
        OnCopyStart();
        return;
      }
      // The thread may already run, from an earlier copy or an explicit Start, and is then reused.
      if (!Started() && !Start()) {
        LogFailure(207, source, destination, "the copy worker's thread cannot be started");
        PostToOwner(WMU_ERROR, ERROR_COPYFILE);
        return;
      }
      Post(WMU_COPY_START);
      return;
    case CopyPrepare::kDone:
      PostToOwner(WMU_WORKER_COMPLETE);
      Finished();
      return;
    // This case and the failures below skip Finished, so the loop is not told to end here.
    case CopyPrepare::kSourceMissing:
      PostToOwner(WMU_ERROR, ERROR_FILENOTFOUND);
      return;
    case CopyPrepare::kSourceFailed:
      LogFailure(207, source, destination, copier_.Error());
      PostToOwner(WMU_ERROR, ERROR_COPYFILE);
      return;
    case CopyPrepare::kFolderFailed:
      PostToOwner(WMU_ERROR, ERROR_WRITEFILE);
      return;
    case CopyPrepare::kDestinationFailed:
      LogFailure(244, source, destination, copier_.Error());
      PostToOwner(WMU_ERROR, ERROR_COPYFILE);
      return;
  }
}

void CCopyFile::OnThreadMessage(const ThreadMessage& message) {
  if (message.message == WMU_COPY_START) OnCopyStart();
}

void CCopyFile::OnCopyStart() {
  progress_.Start(SizeToProgressWeight(copier_.SourceLength()));
  CLog::GetInstance().WriteFormat("CCopyFile::Copy -> Try to copy file: {} -> {}", source_,
                                  destination_);
  bool ok = copier_.Copy([this](std::int64_t done, std::int64_t total) {
    int units = 0;
    if (progress_.Take(done, total, &units)) {
      PostToOwner(WMU_WORKER_PROGRESS, units, progress_.Weight());
    }
  });
  // There is no return after the error: the owner gets WMU_ERROR and then WMU_WORKER_COMPLETE, and
  // must not take the second as success.
  if (!ok) {
    LogFailure(336, source_, destination_, copier_.Error());
    PostToOwner(WMU_ERROR, ERROR_COPYFILE);
  }
  PostToOwner(WMU_WORKER_COMPLETE);
  Finished();
}

void CCopyFile::Finished() {
  if (!reusable_) PostQuit();
}

}  // namespace brelvo
