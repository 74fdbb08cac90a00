/*
 * Chooses between a folder worker and a file worker and begins the copy on it. StartCopyWorker
 * gives the caller a new worker for one copy, while CopyWorkers keeps its file worker for the next
 * one. Either way the owner is set before the copy begins, because the worker's messages go to it.
 */
#include "updater/update/copy_worker.h"

#include "updater/update/copy_file.h"
#include "updater/update/copy_folder.h"

namespace brelvo {

CopyWorker StartCopyWorker(TargetId owner, const std::string& source,
                           const std::string& destination, bool keep_existing, bool folder,
                           CopyKind kind, const CopyLeaveOut& leave_out) {
  if (folder) {
    CopyWorker worker(new CCopyFolder);
    worker->SetOwner(owner);
    // Returning null destroys worker, so its deleter runs StopThread even when no thread was
    // started.
    if (!worker->Start()) return nullptr;
    static_cast<CCopyFolder&>(*worker).StartFolderCopy(source, destination, keep_existing, kind,
                                                       leave_out);
    return worker;
  }
  // The file worker starts its thread when a copy needs it.
  CopyWorker worker(new CCopyFile);
  worker->SetOwner(owner);
  static_cast<CCopyFile&>(*worker).StartFileCopy(source, destination, keep_existing, kind);
  return worker;
}

bool CopyWorkers::Start(const std::string& source, const std::string& destination,
                        bool keep_existing, bool folder, CopyKind kind,
                        const CopyLeaveOut& leave_out) {
  if (folder) {
    // The new worker has already begun its copy when the assignment stops and deletes the previous
    // one.
    folder_ = StartCopyWorker(owner_, source, destination, keep_existing, true, kind, leave_out);
    return folder_ != nullptr;
  }
  folder_.reset();
  if (!file_) {
    auto* worker = new CCopyFile;
    file_.reset(worker);
    worker->SetOwner(owner_);
    worker->SetReusable(true);
  }
  static_cast<CCopyFile&>(*file_).StartFileCopy(source, destination, keep_existing, kind);
  return true;
}

void CopyWorkers::Stop() {
  file_.reset();
  folder_.reset();
}

}  // namespace brelvo
