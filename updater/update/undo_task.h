// The work shared by the rollback of a failed installation (CRollback) and the restore of an
// earlier release (CRestore): copy saved files and folders back, delete what the installation
// created, put registry values back, unregister libraries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry_store.h"
#include "updater/update/copy_worker.h"
#include "updater/update/restore_journal.h"
#include "updater/update/task_thread.h"

namespace brelvo {

class CRestoreInfo;

// One thing to undo, from a journal entry or a restore action.
struct UndoItem {
  int kind = ROLLBACKACTION_COPY;
  std::string first;   // copy: the saved copy; delete, unregister: the path; registry: the key
  std::string second;  // copy: where it belongs; registry: the value text before
  std::optional<RegistryPrior> prior;  // registry: type and existence before, when recorded
};

// The journal's entries, newest first: each change is undone in the reverse order in which it
// was made, so the state before the installation is what remains.
std::vector<UndoItem> UndoItemsFromJournal(const CRestoreJournal& journal);
// The restore information's actions (the journal of that update), newest first.
std::vector<UndoItem> UndoItemsFromRestoreInfo(const CRestoreInfo& info);

// The weight of one item: the path weight of the saved copy for a copy, 1 for the others.
int UndoItemWeight(const UndoItem& item);

// Works through its items one at a time; every failure is logged and passed over. Reports
// WMU_TOTAL_PROGRESS (done units x 100 / total weight, 100 for a total of 0) when it changes,
// then WMU_TOTAL_PROGRESS 100 and WMU_TASK_COMPLETE (CompletionTask()) once all items are done.
// A path that could not be put back (a copy that failed, something left where a delete was to
// remove it) is logged as "not restored" and kept in NotRestored(). Registry values are put back
// in `registry` (not owned).
class CUndoTask : public CTaskThread {
 public:
  explicit CUndoTask(platform::RegistryStore& registry) : registry_(registry) {}
  // The paths not put back so far, in the order met; read after the task ended.
  const std::vector<std::string>& NotRestored() const { return not_restored_; }

 protected:
  // The items to undo; called in InitInstance.
  virtual std::vector<UndoItem> LoadItems() = 0;
  // The wParam of WMU_TASK_COMPLETE.
  virtual int CompletionTask() const = 0;
  // Whether the Part's log lines of each step are written (the rollback's).
  virtual bool LogsSteps() const = 0;
  // Called by EndItems once the last item is done, before the completion is posted.
  virtual void OnAllDone() {}
  // Called once the last item is done: OnAllDone, then Complete(true).
  virtual void EndItems();
  // The highest percent that WMU_TOTAL_PROGRESS reports before the end (Complete posts 100).
  virtual int PercentBeforeEnd() const { return 100; }

  // Sets the index before the first item and performs it.
  void StartItems();
  // Posts WMU_TOTAL_PROGRESS 100 (when `whole`) and WMU_TASK_COMPLETE (CompletionTask()), and
  // ends the thread.
  void Complete(bool whole);
  platform::RegistryStore& Registry() const { return registry_; }

  bool InitInstance() override;
  void OnTaskMessage(const ThreadMessage& message) override;
  int ExitInstance() override;

 private:
  void PerformNextAction();
  void PerformAction(const UndoItem& item);
  void FinishStep();
  // A folder that the installation made: removed when it is empty again.
  void RemoveMadeFolder(const std::string& entry);
  void Report();
  void NotRestoredPath(const std::string& path);

  platform::RegistryStore& registry_;
  std::vector<UndoItem> items_;
  int index_ = -1;
  std::int64_t done_ = 0;
  std::int64_t total_ = 0;
  std::int64_t worker_units_ = 0;
  PercentChange total_percent_;
  CopyWorkers workers_{ThreadId()};
  // After a worker's error: its late messages are dropped until the kDrained marker arrives.
  static constexpr std::int64_t kDrained = 1;
  bool draining_ = false;
  std::vector<std::string> not_restored_;
};

// The task of TASK_ROLLBACK: undoes the current installation from the restore journal. The
// saved installation journal is deleted once everything is put back and on the disk; when a path
// could not be put back (or the flush failed), the journal is written again whole and kept with
// the backups, so that the next run tries again before anything else.
class CRollback : public CUndoTask {
 public:
  explicit CRollback(platform::RegistryStore& registry) : CUndoTask(registry) {}
  ~CRollback() override { StopThread(); }
  // Undoes the given items instead of the journal (the recovery of a cut-off installation, which
  // keeps or deletes the saved journal itself).
  CRollback(platform::RegistryStore& registry, std::vector<UndoItem> items)
      : CUndoTask(registry), given_(std::move(items)) {}

 protected:
  std::vector<UndoItem> LoadItems() override;
  int CompletionTask() const override;
  bool LogsSteps() const override { return true; }
  void OnAllDone() override;
  void OnStart() override { StartItems(); }

 private:
  std::optional<std::vector<UndoItem>> given_;
};

}  // namespace brelvo
