// Starting a copy worker (a file or a folder copy) for a task thread: the worker posts
// WMU_WORKER_PROGRESS, WMU_WORKER_COMPLETE and WMU_ERROR to its owner.
#pragma once

#include <memory>
#include <string>

#include "updater/update/file_copier.h"
#include "updater/update/task_thread.h"

namespace brelvo {

class CCopyFile;

// Ends a worker's thread (WM_QUIT and a wait without limit) before deleting it: whatever the
// worker posted before its end is in its owner's queue afterwards.
struct StopAndDelete {
  void operator()(COwnedThread* worker) const {
    worker->StopThread();
    delete worker;
  }
};
using CopyWorker = std::unique_ptr<COwnedThread, StopAndDelete>;

// Starts a CCopyFile (or, with `folder`, a CCopyFolder) worker owned by `owner` and begins the
// copy of `source` to `destination`; an existing destination is replaced unless
// `keep_existing`; `kind` says what each copy makes (file_copier.h); a folder
// copy leaves out what `leave_out` names. Null when the worker's thread could not be started;
// nothing is posted then.
CopyWorker StartCopyWorker(TargetId owner, const std::string& source,
                           const std::string& destination, bool keep_existing, bool folder,
                           CopyKind kind = CopyKind::kInstall, const CopyLeaveOut& leave_out = {});

// The copy workers of one owner thread, used on that thread only. Its file copies share one
// CCopyFile, kept from one copy to the next, so a copy starts no thread of its own (a small file
// is copied on the owner's thread, a larger one on the kept worker's); a folder copy gets a
// CCopyFolder of its own. One copy at a time: the next one starts after the owner received the
// previous one's WMU_WORKER_COMPLETE. After a WMU_ERROR the owner calls Stop (late messages of
// the failed copy may still be queued); the next copy then gets a fresh worker.
class CopyWorkers {
 public:
  explicit CopyWorkers(TargetId owner) : owner_(owner) {}
  ~CopyWorkers() { Stop(); }

  // Begins a copy as StartCopyWorker does. False when no worker could be started; nothing is
  // posted then.
  bool Start(const std::string& source, const std::string& destination, bool keep_existing,
             bool folder, CopyKind kind = CopyKind::kInstall, const CopyLeaveOut& leave_out = {});

  // Ends the workers' threads and waits for them: whatever they posted is in the owner's queue
  // afterwards.
  void Stop();

  CopyWorkers(const CopyWorkers&) = delete;
  CopyWorkers& operator=(const CopyWorkers&) = delete;

 private:
  TargetId owner_;
  CopyWorker file_;
  CopyWorker folder_;
};

}  // namespace brelvo
