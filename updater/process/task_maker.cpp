/*
 * Maps a task number to a new, unstarted thread object, which TaskThreads::Start then starts and
 * hands its owner.
 */
#include "updater/process/task_maker.h"

#include "updater/core/thread_messages.h"
#include "updater/update/check_version.h"
#include "updater/update/download_task.h"
#include "updater/update/install_task.h"
#include "updater/update/undo_task.h"

namespace brelvo {

TaskThreadMaker UpdateTasks(platform::RegistryStore& registry) {
  return [&registry](int task) -> std::unique_ptr<MessageThread> {
    switch (task) {
      case TASK_CHECKVERSION:
        return std::make_unique<CCheckVersion>();
      case TASK_DOWNLOAD:
        return std::make_unique<CDownload>();
      case TASK_INSTALL:
        return std::make_unique<CInstall>(registry);
      case TASK_ROLLBACK:
        return std::make_unique<CRollback>(registry);
      default:
        // Null makes TaskThreads::Start return false, upon which CUpdateProcess::StartTask ends
        // the run; page tasks such as TASK_LICENSE have no thread here.
        return nullptr;
    }
  };
}

}  // namespace brelvo
