// CRestore: brings back an earlier release from its restore information, for the restore dialog.
#pragma once

#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "updater/update/undo_task.h"

namespace brelvo {

// Owned by the restore dialog (a window: WMU_SET_OWNER carries the window's id). THREAD_START
// first looks at every saved copy that the restore would copy back: when one is missing or cannot
// be read (a file that does not open for reading, a folder whose tree cannot be listed or holds
// such a file), the restore changes nothing at all, posts WMU_ERROR ERROR_COPYFILE for each path
// that could not be put back (text: the path), then WMU_TASK_COMPLETE, and ends. Then it closes
// the running application ([APPLICATION] LOCATION) through CFunctions::CloseApplication; when it
// stays open the task posts WMU_ERROR ERROR_CLOSEAPP (text: the application name) to the dialog
// and ends without changing anything. Otherwise it
// undoes the actions of CRestoreInfo, newest first, reporting WMU_TOTAL_PROGRESS and at the end
// WMU_TASK_COMPLETE with TASK_RESTORE_COMPLETE. Each path it could not put back is logged and
// posted as WMU_ERROR ERROR_COPYFILE (text: the path) before the completion; the restore
// information and the backups it copies from are never changed, so the restore can run again.
// What it put back and what it removed are on the disk before the completion, so that the dialog
// records the earlier version only over the earlier files; a flush that fails is logged and
// posted as ERROR_COPYFILE (text: the application's location) before the completion, so that the
// dialog records nothing as restored.
class CRestore : public CUndoTask {
 public:
  explicit CRestore(platform::RegistryStore& registry) : CUndoTask(registry) {}
  ~CRestore() override { StopThread(); }

 protected:
  std::vector<UndoItem> LoadItems() override;
  int CompletionTask() const override;
  bool LogsSteps() const override { return false; }
  void OnAllDone() override;
  void OnStart() override;

 private:
  // Flushes the files put back and the folders of what was removed; the first error.
  std::error_code MakeDurable() const;

  // The copy actions' saved copy and target, as LoadItems found them.
  std::vector<std::pair<std::string, std::string>> copies_;
  // The folders that the delete actions remove from (native paths).
  std::set<std::string> deleted_folders_;
};

}  // namespace brelvo
