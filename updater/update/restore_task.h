// CRestore: brings back an earlier release from its restore information, for the restore dialog,
// as one transaction of the installation's kind.
#pragma once

#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "updater/update/undo_task.h"

namespace brelvo {

// Owned by the restore dialog (a window: WMU_SET_OWNER carries the window's id). The dialog has
// read the restore information whole into CRestoreInfo and the installed sections into
// CInstalledSections. Every way that ends without the earlier release in place posts one or more
// WMU_ERROR (a code and the path it names) before WMU_TASK_COMPLETE, or (the application stays
// open) WMU_ERROR ERROR_CLOSEAPP alone; WMU_TASK_COMPLETE (TASK_RESTORE_COMPLETE) without an error
// before it means that the earlier release and its version are on the disk.
//
// THREAD_START, in this order, and nothing changes until the transaction's record is durable:
//  1. Refused (ERROR_WRITEFILE) while an earlier installation or restore is not rolled back whole
//     (UnrecoveredFiles, or a journal on the disk): it holds the only way back.
//  2. Every saved copy to be put back is looked at: one that is missing or cannot be read (a file
//     that does not open, a folder whose tree cannot be listed or holds such a file) is named with
//     ERROR_COPYFILE (the path it belongs to); one whose seal (backup_seal.h) differs from the
//     restore information's with ERROR_FILECORRUPT (the saved copy's path). Then nothing is done.
//  3. The running application ([APPLICATION] LOCATION) is closed (CFunctions::CloseApplication);
//     when it stays open: ERROR_CLOSEAPP (the application's name), and the task ends.
//  4. What the restore will change and what is there now are recorded in the installation's
//     journal (install_journal_file.h) with backups, as an installation's backups are: every file
//     it puts back or removes, the settings file and the installed-sections file; then the journal
//     is made durable. A backup that fails is named (its error code, the path).
//  5. The restore actions are undone, newest first, reporting WMU_TOTAL_PROGRESS up to 99.
//  6. The commit: what was put back and removed is flushed; the version (the constructor's) is
//     written durably into the settings file when the configured version is a recorded one
//     (install_version.h); the sections of the restore information are recorded and the
//     installed-sections file written durably; the journal is removed (DiscardInstallJournal).
//     Then WMU_TOTAL_PROGRESS 100, and the restore's own backups are removed.
// A path that could not be put back (ERROR_COPYFILE, the path), a flush that failed
// (ERROR_COPYFILE, the application's location) or a write of the commit that failed
// (ERROR_WRITEFILE, the file) rolls the restore back from its journal, so that the later release
// and its version stay; a rollback that cannot put everything back keeps the journal for the next
// start's recovery. The restore information and the saved copies it restores from are never
// changed, so the restore can run again. A kill or a power cut at any moment leaves the journal
// to the next start, which undoes a restore not yet committed.
class CRestore : public CUndoTask {
 public:
  // `version`: what the commit records as the application's version (the earlier release's);
  // empty: the restore information's own version.
  explicit CRestore(platform::RegistryStore& registry, std::string version = {})
      : CUndoTask(registry), version_(std::move(version)) {}
  ~CRestore() override { StopThread(); }

 protected:
  std::vector<UndoItem> LoadItems() override;
  int CompletionTask() const override;
  bool LogsSteps() const override { return false; }
  void EndItems() override;
  int PercentBeforeEnd() const override { return 99; }
  void OnStart() override;

 private:
  // Steps 1 and 2: false when the restore is refused (the errors are posted).
  bool MayStart();
  // Step 4: 0, or the error code with the path in `*failed`.
  int JournalTheRestore(std::string* failed);
  // Step 6 but the flush: 0, or the error code with the file in `*failed`.
  int Commit(std::string* failed);
  // Undoes what the restore changed from its journal (on a thread of its own, waited for); the
  // journal goes when everything is back and on the disk, else it is kept. Whether it was.
  bool RollBack();
  // Ends a restore that failed: rolls it back when it changed anything, posts the errors and
  // the completion.
  void Fail(const std::vector<std::pair<int, std::string>>& errors, bool changed);
  // Flushes the files put back and the folders of what was removed; the first error.
  std::error_code MakeDurable() const;
  // Removes the backups that the restore made, once its journal is gone.
  void RemoveOwnBackups() const;

  std::string version_;
  bool recorded_ = false;  // the restore's journal was begun
  std::vector<UndoItem> items_;
  // The copy actions' saved copy and target, as LoadItems found them.
  std::vector<std::pair<std::string, std::string>> copies_;
  // The folders that the delete actions remove from (native paths).
  std::set<std::string> deleted_folders_;
};

}  // namespace brelvo
