#include "updater/update/copy_worker.h"

#include "updater/update/copy_file.h"
#include "updater/update/copy_folder.h"

namespace brelvo {

CopyWorker StartCopyWorker(TargetId owner, const std::string& source,
                           const std::string& destination, bool keep_existing, bool folder) {
  if (folder) {
    CopyWorker worker(new CCopyFolder);
    worker->SetOwner(owner);
    if (!worker->Start()) return nullptr;
    static_cast<CCopyFolder&>(*worker).StartFolderCopy(source, destination, keep_existing);
    return worker;
  }
  CopyWorker worker(new CCopyFile);
  worker->SetOwner(owner);
  if (!worker->Start()) return nullptr;
  static_cast<CCopyFile&>(*worker).StartFileCopy(source, destination, keep_existing);
  return worker;
}

}  // namespace brelvo
