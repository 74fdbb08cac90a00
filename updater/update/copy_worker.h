// Starting a copy worker (a file or a folder copy) for a task thread: the worker posts
// WMU_WORKER_PROGRESS, WMU_WORKER_COMPLETE and WMU_ERROR to its owner.
#pragma once

#include <memory>
#include <string>

#include "updater/update/task_thread.h"

namespace brelvo {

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
// `keep_existing`. Null when the worker's thread could not be started; nothing is posted then.
CopyWorker StartCopyWorker(TargetId owner, const std::string& source,
                           const std::string& destination, bool keep_existing, bool folder);

}  // namespace brelvo
