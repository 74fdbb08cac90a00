#include "updater/update/backup.h"

#include <filesystem>
#include <vector>

#include "platform/file_system.h"
#include "updater/core/functions.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/thread_messages.h"
#include "updater/update/copy_worker.h"
#include "updater/update/file_copier.h"
#include "updater/update/install_journal_file.h"
#include "updater/update/registry_items.h"
#include "updater/update/restore_journal.h"

namespace brelvo {

namespace {

// Whether anything lies at `path` (a link counts as itself, not followed).
bool AnythingAt(const std::string& path) {
  return platform::InfoOf(ToNativePath(path), false).Exists();
}

}  // namespace

std::string BackupPathFor(const std::string& path) {
  namespace fs = std::filesystem;
  std::string rollback = CPaths::GetInstance().GetRollbackFolder();
  std::string full = CPaths::GetFullPath(path);
  if (rollback.empty() || full.empty()) return "";
  fs::path root = fs::path(CPaths::GetFullPath(rollback)).lexically_normal();
  if (root.filename().empty()) root = root.parent_path();
  fs::path relative = fs::path(full).relative_path();
  fs::path joined = (root / relative).lexically_normal();
  // The backup must lie strictly inside the rollback folder.
  auto [end, unused] = std::mismatch(root.begin(), root.end(), joined.begin(), joined.end());
  (void)unused;
  if (end != root.end() || joined == root || relative.empty()) return "";
  return joined.string();
}

namespace {

// The journal's result for an entry that the journal did not hold yet: added and saved, or the
// error when it could not be (a full journal, or a line that can't be written).
int Recorded(bool added, const std::string& path) {
  if (!added) {
    CLog::GetInstance().WriteLine("BACKUP: the journal cannot record " + path);
    return ERROR_WRITEFILE;
  }
  return SaveInstallJournal() ? 0 : ERROR_WRITEFILE;
}

// Records how to undo the making of `path`, at which nothing is now: a delete entry for every
// folder on its way that is missing, from the outermost, in the form that removes a folder only
// once it is empty again (MadeFolderEntry), then one for the path itself (`folder`: the form of a
// folder too). Paths that already have an entry are passed over. 0, or ERROR_WRITEFILE.
int RecordMade(const std::string& path, bool folder) {
  namespace fs = std::filesystem;
  CRestoreJournal& journal = CRestoreJournal::GetInstance();
  std::vector<std::string> made;
  fs::path at = fs::path(ToNativePath(path)).lexically_normal();
  if (at.filename().empty()) at = at.parent_path();
  for (fs::path p = at.parent_path(); p.has_relative_path(); p = p.parent_path()) {
    if (AnythingAt(p.string())) break;
    made.insert(made.begin(), MadeFolderEntry(p.string()));
  }
  made.push_back(folder ? MadeFolderEntry(at.string()) : path);
  for (const std::string& entry : made) {
    if (journal.HasEntryFor(entry)) continue;
    if (int error = Recorded(journal.AddDelete(entry), entry)) return error;
  }
  return 0;
}

// Whether the backup at `backup`, or a backed-up folder that holds it, is named by a copy entry:
// it holds what was there before the installation and is neither written again nor removed.
bool InEarlierBackup(const std::filesystem::path& backup) {
  const CRestoreJournal& journal = CRestoreJournal::GetInstance();
  for (std::filesystem::path p = backup; p.has_relative_path(); p = p.parent_path()) {
    if (journal.HasBackupAt(p.string())) return true;
  }
  return false;
}

// Removes what an earlier run left in the backup folder `backup` (files of the folder that are
// gone since), so that a rollback does not bring them into the folder; backups of this
// installation stay.
// False when one could not be removed (a rollback would bring it into the folder).
bool RemoveStaleBackups(const std::string& backup) {
  auto entries = platform::ListFolder(backup);
  if (!entries) return entries.error() == std::errc::no_such_file_or_directory;
  for (const platform::FolderEntry& e : *entries) {
    const std::string path = backup + "/" + e.name;
    if (InEarlierBackup(path)) continue;
    if (e.type == platform::FileType::kFolder) {
      if (!RemoveStaleBackups(path)) return false;
      continue;
    }
    std::error_code err = platform::RemoveFile(path);
    if (err && err != std::errc::no_such_file_or_directory) {
      CLog::GetInstance().WriteLine("BACKUP: cannot remove the stale backup " + path + ": " +
                                    err.message());
      return false;
    }
  }
  return true;
}

int CopyErrorOf(CopyPrepare prepared) {
  switch (prepared) {
    case CopyPrepare::kSourceMissing:
      return ERROR_FILENOTFOUND;
    case CopyPrepare::kFolderFailed:
      return ERROR_WRITEFILE;
    default:
      return ERROR_COPYFILE;
  }
}

}  // namespace

int BackUpFileNow(const std::string& path, std::int64_t* copied) {
  CRestoreJournal& journal = CRestoreJournal::GetInstance();
  if (journal.HasEntryFor(path)) return 0;
  CLog& log = CLog::GetInstance();
  log.WriteLine("BACKUP FOLDER/FILES: " + path);
  if (!AnythingAt(path)) return RecordMade(path, false);
  const std::string backup_path = BackupPathFor(path);
  if (backup_path.empty()) {
    log.WriteLine("BACKUP: no backup place for " + path);
    return ERROR_COPYFILE;
  }
  // Backed up already under another spelling of the path: that backup holds the earlier file.
  if (journal.HasBackupAt(backup_path)) return Recorded(journal.AddCopy(backup_path, path), path);
  FileCopier copier;
  // The same step replaces the file by a rename: a link keeps the old file, now the backup's alone.
  CopyPrepare prepared = copier.Prepare(path, backup_path, false, CopyKind::kBackupOrLink);
  if (prepared == CopyPrepare::kReady) {
    if (!copier.Copy(nullptr)) {
      log.WriteLine("BACKUP: backup of " + path + " failed: " + copier.Error());
      return ERROR_COPYFILE;
    }
    *copied += copier.SourceLength();
  } else if (prepared != CopyPrepare::kDone) {
    log.WriteLine("BACKUP: backup of " + path + " failed: " + copier.Error());
    return CopyErrorOf(prepared);
  }
  return Recorded(journal.AddCopy(backup_path, path), path);
}

int BackUpZipEntries(CUnzipper& zip, const std::string& destination) {
  namespace fs = std::filesystem;
  if (CRestoreJournal::GetInstance().HasDeleteEntry(destination)) return 0;
  std::int64_t copied = 0;
  if (zip.GetFileCount() <= 0 || !zip.FirstEntry()) return 0;
  do {
    ZipEntryInfo info;
    std::string name;
    if (!zip.GetEntryTarget(destination, false, info, name)) continue;
    const std::string target = fs::path(name).lexically_normal().string();
    const platform::FileInfo at = platform::InfoOf(target, false);
    int error = 0;
    if (!at.Exists()) {
      // What the entry makes (with the folders on its way): deleted by the rollback.
      error = RecordMade(target, info.folder);
    } else if (!info.folder && at.IsRegular()) {
      // A link replaced by an entry is kept by the folder's backup, as a link.
      error = BackUpFileNow(target, &copied);
    }
    if (error != 0) return error;
  } while (zip.NextEntry());
  return 0;
}

CBackUp::CBackUp() : workers_(ThreadId()) {}

CBackUp::~CBackUp() { StopThread(); }

void CBackUp::Begin() {
  completed_ = false;
  source_.clear();
  backup_path_.clear();
}

void CBackUp::BackUpFiles(const std::string& path) {
  Begin();
  CLog::GetInstance().WriteLine("BACKUP FOLDER/FILES: " + path);
  BackUpCopy(path, false);
}

void CBackUp::BackUpFolder(const std::string& path) {
  Begin();
  CLog::GetInstance().WriteLine("BACKUP: start backup of folder " + path);
  BackUpCopy(path, true);
}

void CBackUp::BackUpCopy(const std::string& path, bool folder) {
  CRestoreJournal& journal = CRestoreJournal::GetInstance();
  if (journal.HasEntryFor(path)) {
    Complete();
    return;
  }
  if (!AnythingAt(path)) {
    Complete(RecordMade(path, false));
    return;
  }
  source_ = path;
  backup_path_ = BackupPathFor(path);
  if (backup_path_.empty()) {
    CLog::GetInstance().WriteLine("BACKUP: no backup place for " + path);
    Complete(ERROR_COPYFILE);
    return;
  }
  if (!folder && journal.HasBackupAt(backup_path_)) {
    Complete(Recorded(journal.AddCopy(backup_path_, path), path));
    return;
  }
  // The copy is begun on this thread, which then receives all of its messages.
  copy_folder_ = folder;
  Post(WMU_COPY_START);
}

void CBackUp::BackUpRegistration(const std::string& path) {
  Begin();
  Complete(Recorded(CRestoreJournal::GetInstance().AddUnregister(path), path));
}

void CBackUp::BackUpRegistry(const platform::RegistryStore& store, const std::string& key) {
  Begin();
  CRestoreJournal& journal = CRestoreJournal::GetInstance();
  if (journal.HasRegistryEntry(key)) {
    Complete();
    return;
  }
  RegistrySnapshot before = ReadRegistrySnapshot(store, key);
  Complete(Recorded(
      journal.AddRegistry(key, before.text, RegistryPrior{before.type, before.existed}), key));
}

void CBackUp::OnThreadMessage(const ThreadMessage& m) {
  switch (m.message) {
    case WMU_WORKER_PROGRESS:
      if (!completed_ && !draining_) PostToOwner(WMU_BACKUP_PROGRESS, m.wparam, m.lparam);
      break;
    case WMU_WORKER_COMPLETE:
      if (completed_ || draining_) break;
      Complete(Recorded(CRestoreJournal::GetInstance().AddCopy(backup_path_, source_), source_));
      break;
    case WMU_ERROR:
      if (completed_ || draining_) break;
      // The copy failed: no entry, and the owner must not touch the item. The worker is ended;
      // what it posted before its end (a completion after a failed write) is dropped until the
      // marker posted now arrives, and only then is the request complete, so no late message of
      // this copy is taken for one of the next request.
      CLog::GetInstance().WriteLine("BACKUP: backup of " + source_ + " failed");
      workers_.Stop();
      draining_ = true;
      failure_ = m.wparam != 0 ? static_cast<int>(m.wparam) : ERROR_COPYFILE;
      Post(WMU_BACKUP_COMPLETE);
      break;
    case WMU_COPY_START:
      // A file of the folder that an earlier action of this installation backed up keeps that
      // backup: it holds the file as it was before the installation.
      if (copy_folder_ && !RemoveStaleBackups(backup_path_)) {
        Complete(ERROR_COPYFILE);
        break;
      }
      // The item stays in place (a folder, an INI file, a file whose attributes change): a copy,
      // never a second name of the live file.
      if (!workers_.Start(source_, backup_path_, false, copy_folder_, CopyKind::kExact,
                          [](const std::string& backup) { return InEarlierBackup(backup); })) {
        Complete(ERROR_COPYFILE);
      }
      break;
    case WMU_BACKUP_COMPLETE:  // the marker of a failed copy
      draining_ = false;
      Complete(failure_);
      break;
    default:
      break;
  }
}

int CBackUp::ExitInstance() {
  workers_.Stop();
  return 0;
}

void CBackUp::Complete(int error) {
  if (completed_) return;
  completed_ = true;
  PostToOwner(WMU_BACKUP_COMPLETE, error);
}

}  // namespace brelvo
