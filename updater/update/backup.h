// CBackUp: the backup of one item before the installation changes it, recorded in the restore
// journal so that a rollback can undo the change.
#pragma once

#include <memory>
#include <string>

#include "platform/registry_store.h"
#include "updater/update/copy_worker.h"
#include "updater/update/task_thread.h"
#include "updater/update/unzipper.h"

namespace brelvo {

// The place in the rollback folder where the backup of `path` goes: the rollback folder followed
// by the normalised absolute path without its root. Empty when the result would not lie inside
// the rollback folder (or there is none).
std::string BackupPathFor(const std::string& path);

// Backs up the file at `path`, which the caller then replaces by a rename, at once, on the calling
// thread, as CBackUp::BackUpFiles does but without progress messages and as a link where it can
// be, and saves the journal line. 0 when the path is recorded (also when
// it already was), else the error code: what a copy worker reports (4, 5, 11) when the backup
// can't be made, ERROR_WRITEFILE when the journal can't record or save it. `*copied` grows by the
// bytes that had to be copied (none for a link).
int BackUpFileNow(const std::string& path, std::int64_t* copied);

// Records, before an unzip into `destination` writes anything, how to undo each entry of the
// open archive `zip` (which is left on an unknown entry): a delete entry for every file and
// folder the entry makes, and a file backup (BackUpFileNow) of every file it replaces. So a
// rollback removes what the unzip added and puts back what it replaced, and the saved journal
// names the hidden file each entry is written to beside its target; nothing else in the folder
// is touched. Nothing is recorded when the journal deletes the destination as a whole (it did not
// exist before the installation). Entries that the extraction refuses are passed over: the unzip
// fails at them. 0, or the error code of BackUpFileNow; the caller makes the lines durable
// (SyncInstallJournal) before it extracts.
int BackUpZipEntries(CUnzipper& zip, const std::string& destination);

// The backups of one installing sub-thread. The sub-thread makes it, sets itself as the owner
// (SetOwner), starts it and makes one request at a time by a direct call on its own thread; the
// next request comes after the previous one's completion. The owner receives
// WMU_BACKUP_PROGRESS (units, weight) while a copy runs and WMU_BACKUP_COMPLETE exactly once per
// request, with wParam 0 when the item is recorded, else the error code of BackUpFileNow: then
// there is no backup, and the owner must not change the item. The copy of a request is begun
// from this thread, which receives the copy worker's messages; the copies of all requests share
// one file copy worker (copy_worker.h).
//
// A backup of a file that the same step then replaces by a rename (BackUpFileNow) is a hard link
// of it where the rollback folder lies on its file system (the live file gets a new inode, the
// old one is the backup's alone), else a copy; every other backup (a folder, a file that stays in
// place: before an INI write, an attribute change or a delete) is a copy with the file's mode and
// times, never a second name of a live file. A path at which nothing is yet is recorded with the
// missing folders on its way (MadeFolderEntry), so that a rollback removes what the installation
// made. The journal is consulted first: a path or registry value that already has an entry in
// this installation is not backed up again, so the first entry, the state before the
// installation, stays. A copy entry is recorded only once its copy has succeeded. After every
// entry added, the journal line is written (install_journal_file.h) before the owner learns of
// the completion; the owner makes it durable (SyncInstallJournal) before it changes the item.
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
  // A registry value of `store`: its text, type and existence before the installation.
  void BackUpRegistry(const platform::RegistryStore& store, const std::string& key);

 protected:
  void OnThreadMessage(const ThreadMessage& message) override;
  int ExitInstance() override;

 private:
  void Begin();
  void BackUpCopy(const std::string& path, bool folder);
  void Complete(int error = 0);

  CopyWorkers workers_;  // used by this thread only
  // Set by the request, then read by this thread.
  std::string source_;
  std::string backup_path_;
  bool copy_folder_ = false;
  bool completed_ = false;  // WMU_BACKUP_COMPLETE of the current request was posted
  bool draining_ = false;   // a copy failed: its late messages are dropped (this thread only)
  int failure_ = 0;         // the error of the failed copy, reported once it is drained
};

}  // namespace brelvo
