/*
 * Undoes a list of changes one item at a time, driven by the task's own message queue.
 * InitInstance loads the items and sums their weights, and StartItems performs the first. A copy
 * is handed to a worker, whose WMU_WORKER_COMPLETE brings on the next item; the other kinds are
 * done at once and post WMU_ROLLBACK_COMPLETE for the same purpose. The percentage is done_
 * measured against total_. After the last item EndItems calls OnAllDone, where CRollback keeps or
 * discards the saved journal, and then posts the completion.
 */
#include "updater/update/undo_task.h"

#include <algorithm>

#include "platform/file_system.h"
#include "updater/core/functions.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/thread_messages.h"
#include "updater/update/copy_worker.h"
#include "updater/update/file_actions.h"
#include "updater/update/install_journal_file.h"
#include "updater/update/progress_weights.h"
#include "updater/update/registry_items.h"
#include "updater/update/restore_info.h"

namespace brelvo {

std::vector<UndoItem> UndoItemsFromJournal(const CRestoreJournal& journal) {
  std::vector<UndoItem> items;
  for (int i = journal.GetEntryCount() - 1; i >= 0; --i) {
    const CJournalEntry& e = journal.GetEntry(i);
    items.push_back(UndoItem{e.kind, e.first, e.second, e.prior});
  }
  return items;
}

// The fields are filled by the action's class and not by its kind; an action of another class is
// left out and adds no weight.
std::vector<UndoItem> UndoItemsFromRestoreInfo(const CRestoreInfo& info) {
  std::vector<UndoItem> items;
  for (int i = info.GetActionCount() - 1; i >= 0; --i) {
    const CRestoreActionBase& action = info.GetAction(i);
    UndoItem item;
    item.kind = action.GetKind();
    if (auto* copy = dynamic_cast<const CRestoreActionCopy*>(&action)) {
      item.first = copy->GetOld();
      item.second = copy->GetNew();
    } else if (auto* del = dynamic_cast<const CRestoreActionDelete*>(&action)) {
      item.first = del->GetLocation();
    } else if (auto* reg = dynamic_cast<const CRestoreActionRegistry*>(&action)) {
      item.first = reg->GetKey();
      item.second = reg->GetValue();
      item.prior = reg->GetPrior();
    } else if (auto* unreg = dynamic_cast<const CRestoreActionUnregister*>(&action)) {
      item.first = unreg->GetFile();
    } else {
      continue;
    }
    items.push_back(std::move(item));
  }
  return items;
}

int UndoItemWeight(const UndoItem& item) {
  return RollbackItemProgressWeight(item.kind, item.first);
}

// total_ is fixed here, before an item is performed. An empty list is not an error:
// PerformNextAction then goes straight to EndItems.
bool CUndoTask::InitInstance() {
  items_ = LoadItems();
  total_ = 0;
  for (const UndoItem& item : items_) total_ += UndoItemWeight(item);
  return true;
}

void CUndoTask::StartItems() {
  index_ = -1;
  done_ = 0;
  PerformNextAction();
}

void CUndoTask::OnTaskMessage(const ThreadMessage& m) {
  switch (m.message) {
    case WMU_WORKER_PROGRESS:
      if (draining_) break;
      // The worker reports the units of the whole copy so far, so only the growth is added:
      // reports of 3, 5 and 5 add 3, 2 and 0.
      if (m.wparam > worker_units_) {
        done_ += m.wparam - worker_units_;
        worker_units_ = m.wparam;
      }
      Report();
      break;
    case WMU_WORKER_COMPLETE:
      // A late completion let through here would start the next item, and the marker would then
      // start another beside it.
      if (draining_) break;
      PerformNextAction();
      break;
    case WMU_ROLLBACK_COMPLETE:
      // While draining, only the marker gets past the two tests; it both ends the draining and
      // starts the next item.
      if (m.lparam == kDrained) draining_ = false;
      if (!draining_) PerformNextAction();
      break;
    case WMU_ERROR:
      if (draining_) break;
      // A copy worker failed: log it and go on with the next item. The worker is ended first;
      // whatever it posted before its end is dropped until the marker posted now arrives.
      CLog::GetInstance().WriteFormat("CRollback::PerformAction: error {} while copying {}",
                                      m.wparam, index_ >= 0 ? items_[index_].first : "");
      if (index_ >= 0) NotRestoredPath(items_[index_].second);
      workers_.Stop();
      draining_ = true;
      Post(WMU_ROLLBACK_COMPLETE, 0, kDrained);
      break;
    default:
      break;
  }
}

void CUndoTask::PerformNextAction() {
  ++index_;
  if (index_ >= static_cast<int>(items_.size())) {
    EndItems();
    return;
  }
  if (LogsSteps()) CLog::GetInstance().WriteLine("CRollback::PerformNextAction: PerformAction");
  PerformAction(items_[index_]);
}

void CUndoTask::EndItems() {
  OnAllDone();
  Complete(true);
}

void CUndoTask::Complete(bool whole) {
  // The last Report may have given 100 already; Take then keeps it from being posted twice.
  if (whole && total_percent_.Take(100)) PostToOwner(WMU_TOTAL_PROGRESS, 100);
  PostToOwner(WMU_TASK_COMPLETE, CompletionTask());
  EndThread();
}

void CUndoTask::PerformAction(const UndoItem& item) {
  Report();
  CLog& log = CLog::GetInstance();
  if (LogsSteps()) {
    log.WriteLine(std::string("CRollback::PerformAction => ") +
                  std::string(RollbackActionName(item.kind)));
  }
  const CFunctions& functions = CFunctions::GetInstance();
  switch (item.kind) {
    case ROLLBACKACTION_COPY:
      // Each copy counts its units from 0 again: a leftover 40 would swallow the first 40 units of
      // this one.
      worker_units_ = 0;
      // A copy with the saved file's mode and times: the backup stays a backup of its own.
      if (!workers_.Start(item.first, item.second, false, functions.IsFolder(item.first),
                          CopyKind::kExact)) {
        log.WriteLine("CRollback::PerformAction: cannot copy back " + item.second);
        NotRestoredPath(item.second);
        // No worker runs, so no completion would come; this message moves the list on.
        Post(WMU_ROLLBACK_COMPLETE);
      }
      return;
    case ROLLBACKACTION_DELETE: {
      if (IsMadeFolderEntry(item.first)) {
        RemoveMadeFolder(item.first);
      } else {
        if (!DeleteLocation(item.first)) NotRestoredPath(item.first);
      }
      if (LogsSteps()) log.WriteLine("CRollback::PerformActionDelete: WMU_ROLLBACK_COMPLETE");
      break;
    }
    case ROLLBACKACTION_REGISTRY: {
      // With a recorded prior, the earlier type and existence are used along with the value text;
      // without one the text is written as a string.
      bool ok = item.prior ? RestoreRegistryValue(registry_, item.first,
                                                  RegistrySnapshot{item.prior->existed,
                                                                   item.prior->type, item.second})
                           : WriteRegistryItem(registry_, "string", item.first, item.second);
      if (!ok) log.WriteLine("CRollback::PerformAction: registry value not restored " + item.first);
      break;
    }
    case ROLLBACKACTION_UNREGISTER:
      if (!UnregisterLibrary(item.first)) {
        log.WriteLine("CRollback::PerformAction: not unregistered " + item.first);
      }
      break;
    default:
      Post(WMU_ROLLBACK_COMPLETE);
      return;
  }
  FinishStep();
}

void CUndoTask::RemoveMadeFolder(const std::string& entry) {
  // Trailing slashes are cut off: /opt/app// becomes /opt/app, and a lone / is left as it is.
  std::string folder = ToNativePath(entry);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::error_code err = platform::RemoveFolder(folder);
  if (!err || err == std::errc::no_such_file_or_directory) return;
  // POSIX lets a system report a folder that is not empty by either of these errors.
  if (err == std::errc::directory_not_empty || err == std::errc::file_exists) {
    // What was put into it since the installation stays, and the folder with it.
    CLog::GetInstance().WriteLine("CRollback::PerformActionDelete: " + folder +
                                  " is kept: it is not empty");
    return;
  }
  CLog::GetInstance().WriteLine("CRollback::PerformActionDelete: cannot remove " + folder + ": " +
                                err.message());
  NotRestoredPath(folder);
}

void CUndoTask::FinishStep() {
  // One unit, to match the weight of 1 that these kinds have in total_.
  ++done_;
  Report();
  // Posted rather than calling PerformNextAction directly, so that a long list does not deepen the
  // stack and waiting messages get their turn.
  Post(WMU_ROLLBACK_COMPLETE);
}

void CUndoTask::NotRestoredPath(const std::string& path) {
  CLog::GetInstance().WriteLine("CRollback::PerformAction: not restored " + path);
  not_restored_.push_back(path);
}

void CUndoTask::Report() {
  // 3 of 4 units give 75, and a lower PercentBeforeEnd() caps it.
  int percent = std::min(ProgressPercent(done_, total_, 100), PercentBeforeEnd());
  if (total_percent_.Take(percent)) PostToOwner(WMU_TOTAL_PROGRESS, percent);
}

int CUndoTask::ExitInstance() {
  // A task ended in the middle of a copy must not leave its worker running.
  workers_.Stop();
  return 0;
}

std::vector<UndoItem> CRollback::LoadItems() {
  // A given list counts even when it is empty: the journal is then not read.
  if (given_) return *given_;
  return UndoItemsFromJournal(CRestoreJournal::GetInstance());
}

int CRollback::CompletionTask() const { return TASK_ROLLBACK; }

void CRollback::OnAllDone() {
  if (given_) return;  // the recovery of a saved journal decides what becomes of it
  CLog& log = CLog::GetInstance();
  // The order of the tests matters: with a path not restored, DiscardInstallJournal must not be
  // called, as the journal is still needed.
  if (NotRestored().empty() && DiscardInstallJournal()) return;
  // Written again whole (an installation that ended has dropped its saved journal), so that the
  // next run finds what is left to undo.
  const bool kept = KeepInstallJournal();
  // An empty list here means that DiscardInstallJournal failed.
  if (NotRestored().empty()) {
    log.WriteFormat("CRollback: the restored files are not on the disk; {}",
                    kept ? "the installation journal " + InstallJournalPath() +
                               " and the backups are kept, the next run tries again"
                         : "THE INSTALLATION JOURNAL COULD NOT BE KEPT");
    return;
  }
  log.WriteFormat("CRollback: {} path(s) not restored; {}", NotRestored().size(),
                  kept ? "the installation journal " + InstallJournalPath() +
                             " and the backups are kept, the next run tries again"
                       : "THE INSTALLATION JOURNAL COULD NOT BE KEPT");
}

}  // namespace brelvo
