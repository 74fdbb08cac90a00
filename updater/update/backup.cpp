#include "updater/update/backup.h"

#include <filesystem>

#include "updater/core/functions.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/thread_messages.h"
#include "updater/update/copy_worker.h"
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

CBackUp::~CBackUp() { StopThread(); }

void CBackUp::BackUpFiles(const std::string& path) {
  CLog::GetInstance().WriteLine("BACKUP FOLDER/FILES: " + path);
  BackUpCopy(path, false);
}

void CBackUp::BackUpFolder(const std::string& path) {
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
    if (journal.AddDelete(path)) SaveInstallJournal();
    Complete();
    return;
  }
  source_ = path;
  backup_path_ = BackupPathFor(path);
  if (backup_path_.empty()) {
    CLog::GetInstance().WriteLine("BACKUP: no backup place for " + path);
    Complete();
    return;
  }
  worker_ = StartCopyWorker(ThreadId(), path, backup_path_, false, folder);
  if (!worker_) Complete();
}

void CBackUp::BackUpRegistration(const std::string& path) {
  if (CRestoreJournal::GetInstance().AddUnregister(path)) SaveInstallJournal();
  Complete();
}

void CBackUp::BackUpRegistry(const std::string& key) {
  CRestoreJournal& journal = CRestoreJournal::GetInstance();
  if (!journal.HasRegistryEntry(key)) {
    RegistrySnapshot before = ReadRegistrySnapshot(key);
    if (journal.AddRegistry(key, before.text, RegistryPrior{before.type, before.existed})) {
      SaveInstallJournal();
    }
  }
  Complete();
}

void CBackUp::OnThreadMessage(const ThreadMessage& m) {
  switch (m.message) {
    case WMU_WORKER_PROGRESS:
      if (!completed_) PostToOwner(WMU_BACKUP_PROGRESS, m.wparam, m.lparam);
      break;
    case WMU_WORKER_COMPLETE:
      if (completed_) break;
      if (CRestoreJournal::GetInstance().AddCopy(backup_path_, source_)) SaveInstallJournal();
      Complete();
      break;
    case WMU_ERROR:
      // The copy failed: no entry, and the installation goes on.
      CLog::GetInstance().WriteLine("BACKUP: backup of " + source_ + " failed");
      Complete();
      break;
    default:
      break;
  }
}

int CBackUp::ExitInstance() {
  worker_.reset();
  return 0;
}

void CBackUp::Complete() {
  if (completed_) return;
  completed_ = true;
  PostToOwner(WMU_BACKUP_COMPLETE);
}

}  // namespace brelvo
