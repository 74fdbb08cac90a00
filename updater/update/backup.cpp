#include "updater/update/backup.h"

#include <filesystem>
#include <vector>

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

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(ToNativePath(path), ec));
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
void RemoveStaleBackups(const std::string& backup) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::recursive_directory_iterator it(backup, ec), end; !ec && it != end; it.increment(ec)) {
    if (InEarlierBackup(it->path())) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_directory(ec)) stale.push_back(it->path());
  }
  for (const fs::path& p : stale) fs::remove(p, ec);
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
  if (!Exists(path)) return Recorded(journal.AddDelete(path), path);
  const std::string backup_path = BackupPathFor(path);
  if (backup_path.empty()) {
    log.WriteLine("BACKUP: no backup place for " + path);
    return ERROR_COPYFILE;
  }
  // Backed up already under another spelling of the path: that backup holds the earlier file.
  if (journal.HasBackupAt(backup_path)) return Recorded(journal.AddCopy(backup_path, path), path);
  FileCopier copier;
  CopyPrepare prepared = copier.Prepare(path, backup_path, false, CopyLink::kAsIs);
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
  CRestoreJournal& journal = CRestoreJournal::GetInstance();
  if (journal.HasDeleteEntry(destination)) return 0;
  fs::path folder = fs::path(ToNativePath(destination)).lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();
  // A path the unzip makes: deleted by the rollback.
  auto made = [&journal](const std::string& path) {
    return journal.HasEntryFor(path) ? 0 : Recorded(journal.AddDelete(path), path);
  };
  std::int64_t copied = 0;
  if (zip.GetFileCount() <= 0 || !zip.FirstEntry()) return 0;
  do {
    ZipEntryInfo info;
    std::string name;
    if (!zip.GetEntryTarget(destination, false, info, name)) continue;
    const fs::path target = fs::path(name).lexically_normal();
    std::error_code ec;
    // The folders of the entry's path that are missing, from the outermost.
    std::vector<std::string> folders;
    for (fs::path p = target.parent_path(); p != folder && p.has_relative_path();
         p = p.parent_path()) {
      if (fs::symlink_status(p, ec).type() != fs::file_type::not_found) break;
      folders.insert(folders.begin(), p.string());
    }
    for (const std::string& f : folders) {
      if (int error = made(f)) return error;
    }
    const fs::file_type type = fs::symlink_status(target, ec).type();
    int error = 0;
    if (type == fs::file_type::not_found) {
      error = made(target.string());
    } else if (!info.folder && type != fs::file_type::directory && type != fs::file_type::symlink) {
      // A link replaced by an entry is kept by the folder's backup, as a link.
      error = BackUpFileNow(target.string(), &copied);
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
  if (!Exists(path)) {
    Complete(Recorded(journal.AddDelete(path), path));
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

void CBackUp::BackUpRegistry(const std::string& key) {
  Begin();
  CRestoreJournal& journal = CRestoreJournal::GetInstance();
  if (journal.HasRegistryEntry(key)) {
    Complete();
    return;
  }
  RegistrySnapshot before = ReadRegistrySnapshot(key);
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
      if (copy_folder_) RemoveStaleBackups(backup_path_);
      if (!workers_.Start(source_, backup_path_, false, copy_folder_, CopyLink::kAsIs,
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
