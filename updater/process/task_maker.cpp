#include "updater/process/task_maker.h"

#include "updater/core/thread_messages.h"
#include "updater/update/check_version.h"
#include "updater/update/download_task.h"
#include "updater/update/install_task.h"
#include "updater/update/undo_task.h"

namespace brelvo {

std::unique_ptr<MessageThread> MakeUpdateTask(int task) {
  switch (task) {
    case TASK_CHECKVERSION:
      return std::make_unique<CCheckVersion>();
    case TASK_DOWNLOAD:
      return std::make_unique<CDownload>();
    case TASK_INSTALL:
      return std::make_unique<CInstall>();
    case TASK_ROLLBACK:
      return std::make_unique<CRollback>();
    default:
      return nullptr;
  }
}

}  // namespace brelvo
