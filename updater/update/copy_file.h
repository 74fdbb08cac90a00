// The file copy worker: copies one file on its own thread for a task and reports to it.
#pragma once

#include <string>

#include "updater/update/file_copier.h"
#include "updater/update/task_thread.h"
#include "updater/update/worker_progress.h"

namespace brelvo {

// Use: make it, SetOwner (or post WMU_SET_OWNER), then StartFileCopy from the owner's thread (its
// thread is started by the first copy that needs it, or before by Start). It posts to its owner
// WMU_WORKER_PROGRESS (units, weight of the file) when the units change, then
// WMU_WORKER_COMPLETE (0, 0) and ends its own loop, unless it is kept for further copies
// (SetReusable). Failures post WMU_ERROR: 4 source missing, 5 source or destination cannot be
// opened (or the thread not started), 11 destination folder not made; after these the worker
// waits for its owner to end it. A failure while copying posts WMU_ERROR 5 and then
// WMU_WORKER_COMPLETE. The owner deletes the object after its thread has ended.
class CCopyFile : public COwnedThread {
 public:
  // Sources up to this size are copied on the calling thread: one block, so one progress message
  // at its end, the same messages in the same order as from the worker's thread.
  static constexpr std::int64_t kCopyOnCallerBytes = kCopyBlockBytes;

  ~CCopyFile() override;

  // Kept for further copies: a finished copy does not end the loop, the next StartFileCopy
  // (after WMU_WORKER_COMPLETE) begins the next copy. The owner ends it.
  void SetReusable(bool reusable) { reusable_ = reusable; }

  // Checks and opens both files on the calling (owner's) thread, then hands the copy to the
  // worker's thread, or copies a small file at once (kCopyOnCallerBytes). An existing destination
  // with `keep_existing`, and a destination that is the source itself, complete at once without
  // touching either file; so does a destination made a hard link of the source (`kind`,
  // file_copier.h). The destination is replaced as a whole, never written in place.
  void StartFileCopy(const std::string& source, const std::string& destination, bool keep_existing,
                     CopyKind kind = CopyKind::kInstall);

 protected:
  void OnThreadMessage(const ThreadMessage& message) override;

 private:
  void OnCopyStart();
  void Finished();

  bool reusable_ = false;
  FileCopier copier_;
  WorkerProgress progress_;
  std::string source_;
  std::string destination_;
};

}  // namespace brelvo
