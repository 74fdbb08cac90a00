#include "updater/update/restore_task.h"

#include "platform/replace_file.h"
#include "updater/core/functions.h"
#include "updater/core/log.h"
#include "updater/core/settings.h"
#include "updater/core/thread_messages.h"
#include "updater/update/restore_info.h"

namespace brelvo {

std::vector<UndoItem> CRestore::LoadItems() {
  return UndoItemsFromRestoreInfo(CRestoreInfo::GetInstance());
}

int CRestore::CompletionTask() const { return TASK_RESTORE_COMPLETE; }

void CRestore::OnAllDone() {
  if (std::error_code err = platform::SyncCommittedReplacements()) {
    CLog::GetInstance().WriteLine("CRestore: CANNOT PUT THE RESTORED FILES ON THE DISK: " +
                                  err.message());
    PostToOwner(WMU_ERROR, ERROR_COPYFILE, 0, CSettings::GetInstance().GetAppLocation());
  }
  if (NotRestored().empty()) return;
  CLog::GetInstance().WriteFormat(
      "CRestore: {} path(s) not restored; the restore information and the backups are kept",
      NotRestored().size());
  for (const std::string& path : NotRestored()) PostToOwner(WMU_ERROR, ERROR_COPYFILE, 0, path);
}

void CRestore::OnStart() {
  const CFunctions& functions = CFunctions::GetInstance();
  const CSettings& settings = CSettings::GetInstance();
  std::string location = settings.GetAppLocation();
  if (functions.IsApplicationRunning(location) &&
      !functions.CloseApplication(settings.GetAppName(), location)) {
    CLog::GetInstance().WriteLine("CRestore: the application was not closed, nothing restored");
    PostToOwner(WMU_ERROR, ERROR_CLOSEAPP, 0, settings.GetAppName());
    EndThread();
    return;
  }
  StartItems();
}

}  // namespace brelvo
