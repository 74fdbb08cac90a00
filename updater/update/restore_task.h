// CRestore: brings back an earlier release from its restore information, for the restore dialog.
#pragma once

#include "updater/update/undo_task.h"

namespace brelvo {

// Owned by the restore dialog (a window: WMU_SET_OWNER carries the window's id). THREAD_START
// first closes the running application ([APPLICATION] LOCATION) through
// CFunctions::CloseApplication; when it stays open the task posts WMU_ERROR ERROR_CLOSEAPP
// (text: the application name) to the dialog and ends without changing anything. Otherwise it
// undoes the actions of CRestoreInfo, newest first, reporting WMU_TOTAL_PROGRESS and at the end
// WMU_TASK_COMPLETE with TASK_RESTORE_COMPLETE. Each path it could not put back is logged and
// posted as WMU_ERROR ERROR_COPYFILE (text: the path) before the completion; the restore
// information and the backups it copies from are never changed, so the restore can run again.
// What it put back is on the disk before the completion, so that the dialog records the earlier
// version only over the earlier files; a flush that fails is posted as ERROR_COPYFILE (text: the
// application's location).
class CRestore : public CUndoTask {
 public:
  ~CRestore() override { StopThread(); }

 protected:
  std::vector<UndoItem> LoadItems() override;
  int CompletionTask() const override;
  bool LogsSteps() const override { return false; }
  void OnAllDone() override;
  void OnStart() override;
};

}  // namespace brelvo
