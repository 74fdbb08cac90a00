// The three sub-threads of the install task: file actions (step 0), INI items (step 1) and
// registry items (step 2). CInstall makes them, binds them with WMU_SET_OWNER, starts a step
// with WMU_INSTALL_STEP_START and ends each with WM_QUIT once it reported
// WMU_INSTALL_STEP_COMPLETE (wParam: the step). Progress goes to CInstall as snapshots
// (WMU_INSTALL_PROGRESS, payload InstallProgress); errors, questions and register warnings go
// to CInstall, which passes them on to the update process.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry_store.h"
#include "updater/update/copy_worker.h"
#include "updater/update/task_thread.h"

namespace brelvo {

class CAction;
class CBackUp;

// The progress of one sub-thread as it posts it: a copy owned by the message.
struct InstallProgress {
  std::string text;         // the current item
  std::int64_t units = 0;   // units done of the current action
  std::int64_t weight = 0;  // weight of the current action
  std::int64_t done = 0;    // units done of the sub-thread
  std::int64_t total = 0;   // total weight of the sub-thread
  bool operator==(const InstallProgress&) const = default;
};

// The base of the three: the progress record, its reports, the current backup.
class CInstallStep : public COwnedThread {
 public:
  CInstallStep();
  ~CInstallStep() override;
  // The step's total weight, fixed when it is made.
  std::int64_t TotalWeight() const { return progress_.total; }

 protected:
  // Posts the progress record to the owner when it differs from the one posted last.
  void Report();
  // The backup thread of this step, owned by this thread, started on first use and kept for
  // every later item: one request at a time, each after the previous one's completion.
  CBackUp& Backup();
  int ExitInstance() override;

  InstallProgress progress_;

 private:
  std::optional<InstallProgress> reported_;
  std::unique_ptr<CBackUp> backup_;
};

// Step 0: the file actions of every FILE that needs an update, in order. Before the first one
// it checks that every file system has room for the new files and the backups (install_space.h),
// else it reports ERROR_NODISKSPACE (lParam: the bytes needed) and does nothing. A delete that
// leaves its location (ERROR_DELETEFILE) and an attribute change that fails (ERROR_WRITEFILE)
// are errors like a failed copy. With rollback, the target of an attribute change is backed up
// too, and a backup that fails is reported with its error and the action is not performed; the
// backups of a run of copy actions are made together, at the first of them (up to
// kBackupGroupFiles files or kBackupGroupBytes copied bytes), and made durable with one flush
// before the first target changes.
class CInstallFiles : public CInstallStep {
 public:
  static constexpr int kBackupGroupFiles = 512;
  static constexpr std::int64_t kBackupGroupBytes = std::int64_t{64} << 20;

  CInstallFiles();
  ~CInstallFiles() override { StopThread(); }

 protected:
  void OnThreadMessage(const ThreadMessage& message) override;
  int ExitInstance() override;

 private:
  void NextFile();
  void NextAction();
  void PerformAction();
  void BackUpAction(const CAction& action);
  // The copy actions (FILE, action) of the run that begins at the current action: copies one
  // after the other (downloads between them do nothing here), at most kBackupGroupFiles, ending
  // before a copy whose source an earlier one of the run writes.
  std::vector<std::pair<int, int>> CopyRun() const;
  int BackUpCopiesAhead();
  void PerformAfterBackup();
  void PerformActionCopy(const CAction& action);
  void PerformActionDelete(const CAction& action);
  // Deletes the location, then the action is done; ERROR_DELETEFILE when something stays.
  void Delete(const std::string& location);
  void PerformActionRun(const CAction& action);
  void PerformActionUnzip(const CAction& action);
  void PerformActionSetFileAttr(const CAction& action);
  void PerformActionRegister(const CAction& action);
  void Begin(int text_id);
  void FinishAction();
  void Fail(int code);
  const CAction& CurrentAction() const;
  std::int64_t ActionWeight(const CAction& action) const;
  std::int64_t BackupWeight(const CAction& action) const;

  // The weights of each action of the FILEs that need an update, by FILE and action, as the
  // files were when the step was made (the total is their sum).
  struct Weights {
    std::int64_t action = 0;
    std::int64_t backup = 0;
  };
  std::vector<std::vector<Weights>> weights_;
  // The updater's temporary folder as a full path.
  std::string temp_root_;

  int file_ = -1;
  int action_ = -1;
  std::int64_t backup_weight_ = 0;
  bool failed_ = false;   // an error was reported: the step waits for the owner's decision
  int awaiting_ = 0;      // the question (or -1: the register warning) whose answer it waits for
  bool copying_ = false;  // a copy action waits for its worker
  // Whether the current copy action's source failed its digest, checked during its backup.
  std::optional<bool> checked_source_;
  // Whether the sources of the run's later copies failed their digests, checked with the run.
  std::map<std::pair<int, int>, bool> checked_ahead_;
  CopyWorkers copy_workers_;
};

// Steps 1 and 2 share one pattern: each item weighs 1, is backed up first when rollback is on
// (the backup made durable before the item is written), and is performed on this thread; the
// step goes on after every item, whatever its result. A backup that fails is reported with its
// error and the step stops there, the item unchanged.
class CInstallItems : public CInstallStep {
 protected:
  explicit CInstallItems(int step) : step_(step) {}
  void OnThreadMessage(const ThreadMessage& message) override;

  virtual int ItemCount() const = 0;
  virtual void BackUpItem(CBackUp& backup, int index) const = 0;
  // The current-item text of every item of the step.
  virtual std::string ItemText() const = 0;
  // Writes the item; reports its own errors.
  virtual void PerformItem(int index) = 0;

 private:
  void NextItem();
  void Perform();
  int step_;
  int index_ = -1;
};

// Step 1: the INI items. A folder or a write that fails is reported as ERROR_WRITEFILE with the
// INI file's path as its text.
class CInstallIni : public CInstallItems {
 public:
  CInstallIni();
  ~CInstallIni() override { StopThread(); }

 protected:
  int ItemCount() const override;
  void BackUpItem(CBackUp& backup, int index) const override;
  std::string ItemText() const override;
  void PerformItem(int index) override;
};

// Step 2: the registry items, written to `registry` (not owned). Failures are not reported.
class CInstallRegistry : public CInstallItems {
 public:
  explicit CInstallRegistry(platform::RegistryStore& registry);
  ~CInstallRegistry() override { StopThread(); }

 protected:
  int ItemCount() const override;
  void BackUpItem(CBackUp& backup, int index) const override;
  std::string ItemText() const override;
  void PerformItem(int index) override;

 private:
  platform::RegistryStore& registry_;
};

// The language text of `id` with its first "%s" replaced by `name`.
std::string FormatActionText(int id, const std::string& name);

}  // namespace brelvo
