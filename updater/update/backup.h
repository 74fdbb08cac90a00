// CBackUp: the backup of one item before the installation changes it, recorded in the restore
// journal so that a rollback can undo the change.
#pragma once

#include <memory>
#include <string>

#include "updater/update/copy_worker.h"
#include "updater/update/task_thread.h"

namespace brelvo {

// The place in the rollback folder where the backup of `path` goes: the rollback folder followed
// by the normalised absolute path without its root. Empty when the result would not lie inside
// the rollback folder (or there is none).
std::string BackupPathFor(const std::string& path);

// The backups of one installing sub-thread. The sub-thread makes it, sets itself as the owner
// (SetOwner), starts it and makes one request at a time by a direct call on its own thread; the
// next request comes after the previous one's completion. The owner receives
// WMU_BACKUP_PROGRESS (units, weight) while a copy runs and WMU_BACKUP_COMPLETE exactly once per
// request. The copy of a request is begun from this thread, which receives the copy worker's
// messages; the copies of all requests share one file copy worker (copy_worker.h).
//
// The journal is consulted first: a path or registry value that already has an entry in this
// installation is not backed up again, so the first entry, the state before the installation,
// stays. A copy entry is recorded only once its copy has succeeded. After every entry added, the
// journal is saved (install_journal_file.h) before the owner learns of the completion, so the
// change that follows is always undoable, also after a kill of the updater.
class CBackUp : public COwnedThread {
 public:
  CBackUp();
  ~CBackUp() override;

  // A file (or whatever is at p): a delete entry when nothing is there, else a copy into the
  // rollback folder and a copy entry.
  void BackUpFiles(const std::string& path);
  // A folder with its contents (files with a rollback-excluded extension and the running
  // updater's own file left out).
  void BackUpFolder(const std::string& path);
  // A library about to be registered: an unregister entry.
  void BackUpRegistration(const std::string& path);
  // A registry value: its text, type and existence before the installation.
  void BackUpRegistry(const std::string& key);

 protected:
  void OnThreadMessage(const ThreadMessage& message) override;
  int ExitInstance() override;

 private:
  void Begin();
  void BackUpCopy(const std::string& path, bool folder);
  void Complete();

  CopyWorkers workers_;  // used by this thread only
  // Set by the request, then read by this thread.
  std::string source_;
  std::string backup_path_;
  bool copy_folder_ = false;
  bool completed_ = false;  // WMU_BACKUP_COMPLETE of the current request was posted
  bool draining_ = false;   // a copy failed: its late messages are dropped (this thread only)
};

}  // namespace brelvo
