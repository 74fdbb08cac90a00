#include "updater/update/restore_task.h"

#include <cstdint>
#include <system_error>

#include "platform/file_system.h"
#include "platform/replace_file.h"
#include "updater/core/functions.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/prompt.h"
#include "updater/core/run_state.h"
#include "updater/core/settings.h"
#include "updater/core/thread_messages.h"
#include "updater/update/backup.h"
#include "updater/update/backup_seal.h"
#include "updater/update/install_journal_file.h"
#include "updater/update/install_version.h"
#include "updater/update/installed_sections.h"
#include "updater/update/registry_items.h"
#include "updater/update/restore_info.h"
#include "updater/update/restore_journal.h"

namespace brelvo {

namespace {

using Errors = std::vector<std::pair<int, std::string>>;

CLog& TaskLog() { return CLog::GetInstance(); }

// Whether a saved copy can be copied back: a link, a file that opens for reading, or a folder whose
// whole tree can be listed and whose files open for reading.
bool CanBeCopiedBack(const std::string& path) {
  const platform::FileInfo info = platform::InfoOf(path, false);
  if (info.IsLink()) return true;
  if (info.IsRegular()) return platform::File::Open(path, platform::OpenMode::kRead).has_value();
  if (!info.IsFolder()) return false;
  auto entries = platform::ListFolder(path);
  if (!entries) return false;
  for (const platform::FolderEntry& e : *entries) {
    if (!CanBeCopiedBack(path + "/" + e.name)) return false;
  }
  return true;
}

// The paths below `folder` (native) of the files and links that a folder copy takes (names
// beginning with "." left out), each joined to `onto` instead; false when a folder cannot be
// listed.
bool FilesBelow(const std::string& folder, const std::string& onto, std::vector<std::string>* out) {
  auto entries = platform::ListFolder(folder);
  if (!entries) return false;
  for (const platform::FolderEntry& e : *entries) {
    if (e.name.empty() || e.name[0] == '.') continue;
    if (e.type == platform::FileType::kFolder) {
      if (!FilesBelow(folder + "/" + e.name, onto + "/" + e.name, out)) return false;
    } else {
      out->push_back(onto + "/" + e.name);
    }
  }
  return true;
}

std::string StripSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::vector<UndoItem> CRestore::LoadItems() {
  items_ = UndoItemsFromRestoreInfo(CRestoreInfo::GetInstance());
  copies_.clear();
  deleted_folders_.clear();
  for (const UndoItem& item : items_) {
    if (item.kind == ROLLBACKACTION_COPY) copies_.emplace_back(item.first, item.second);
    if (item.kind == ROLLBACKACTION_DELETE) {
      const std::string path = StripSeparators(ToNativePath(item.first));  // a folder it made
      deleted_folders_.insert(platform::FolderOfPath(path));
    }
  }
  return items_;
}

int CRestore::CompletionTask() const { return TASK_RESTORE_COMPLETE; }

bool CRestore::MayStart() {
  // An unfinished installation or restore before this one: its journal and backups are the way
  // back from it, which a new journal would overwrite.
  std::string unsettled;
  if (!UnrecoveredFiles().empty()) {
    unsettled = UnrecoveredFiles().front();
  } else if (platform::InfoOf(InstallJournalPath(), false).Exists()) {
    unsettled = InstallJournalPath();
  }
  if (!unsettled.empty()) {
    TaskLog().WriteLine("CRestore: an earlier installation or restore is not rolled back whole (" +
                        unsettled + "): nothing restored");
    Fail({{ERROR_WRITEFILE, unsettled}}, false);
    return false;
  }
  // A restore that cannot put every file back would leave a mix of both releases: it starts only
  // when all the saved copies are there as the restore information saw them.
  Errors lost;
  const CRestoreInfo& info = CRestoreInfo::GetInstance();
  for (int i = 0; i < info.GetActionCount(); ++i) {
    const auto* copy = dynamic_cast<const CRestoreActionCopy*>(&info.GetAction(i));
    if (copy == nullptr) continue;
    const std::string saved = ToNativePath(copy->GetOld());
    if (!CanBeCopiedBack(saved)) {
      TaskLog().WriteLine("CRestore: the saved copy " + copy->GetOld() + " of " + copy->GetNew() +
                          " is missing or cannot be read");
      lost.emplace_back(ERROR_COPYFILE, copy->GetNew());
      continue;
    }
    if (!copy->GetSeal()) continue;  // the older form: nothing to compare
    auto now = SealOf(saved);
    if (!now || *now != *copy->GetSeal()) {
      TaskLog().WriteLine(
          "CRestore: the saved copy " + copy->GetOld() + " of " + copy->GetNew() +
          " is not what the update saved (" + DescribeSeal(*copy->GetSeal()) + "): it holds " +
          (now ? DescribeSeal(*now) : "nothing readable: " + now.error().message()));
      lost.emplace_back(ERROR_FILECORRUPT, copy->GetOld());
    }
  }
  if (!lost.empty()) {
    TaskLog().WriteFormat(
        "CRestore: {} saved cop(ies) cannot be put back; nothing restored, the "
        "restore information is kept",
        lost.size());
    Fail(lost, false);
    return false;
  }
  return true;
}

void CRestore::OnStart() {
  if (!MayStart()) return;
  const CFunctions& functions = CFunctions::GetInstance();
  const CSettings& settings = CSettings::GetInstance();
  std::string location = settings.GetAppLocation();
  // The close-application dialog is the owner's (the restore dialog) to show.
  PostedCloseApplicationPrompt dialog(GetOwner());
  if (functions.IsApplicationRunning(location) &&
      !functions.CloseApplication(settings.GetAppName(), location, &dialog)) {
    TaskLog().WriteLine("CRestore: the application was not closed, nothing restored");
    PostToOwner(WMU_ERROR, ERROR_CLOSEAPP, 0, settings.GetAppName());
    EndThread();
    return;
  }
  std::string failed;
  if (int error = JournalTheRestore(&failed)) {
    TaskLog().WriteLine("CRestore: what the restore changes cannot be recorded (" + failed +
                        "): nothing restored");
    Fail({{error, failed}}, false);
    return;
  }
  StartItems();
}

int CRestore::JournalTheRestore(std::string* failed) {
  CRestoreJournal& journal = CRestoreJournal::GetInstance();
  journal.DeleteEntries();
  recorded_ = true;
  std::int64_t copied = 0;
  // A file now at `path` is saved (a link where it can be: the restore replaces it by a rename or
  // removes it); at a path with nothing there, what the restore makes is recorded for removal.
  auto record = [&](const std::string& path) {
    const int error = BackUpFileNow(path, &copied);
    if (error != 0) *failed = path;
    return error;
  };
  for (const UndoItem& item : items_) {
    int error = 0;
    if (item.kind == ROLLBACKACTION_COPY) {
      const std::string saved = StripSeparators(ToNativePath(item.first));
      if (platform::InfoOf(saved).IsFolder()) {
        std::vector<std::string> targets;
        if (!FilesBelow(saved, StripSeparators(ToNativePath(item.second)), &targets)) {
          *failed = item.first;
          return ERROR_COPYFILE;
        }
        for (const std::string& t : targets) {
          if ((error = record(t))) break;
        }
      } else {
        error = record(item.second);
      }
    } else if (item.kind == ROLLBACKACTION_DELETE && !IsMadeFolderEntry(item.first)) {
      const std::string path = StripSeparators(ToNativePath(item.first));
      const platform::FileInfo at = platform::InfoOf(path, false);
      if (at.IsFolder()) {
        // Its files come back by their copies; the folders on their way with them.
        std::vector<std::string> files;
        if (!FilesBelow(path, path, &files)) {
          *failed = path;
          return ERROR_COPYFILE;
        }
        for (const std::string& f : files) {
          if ((error = record(f))) break;
        }
      } else if (at.Exists()) {
        error = record(path);
      }
    } else if (item.kind == ROLLBACKACTION_REGISTRY && !journal.HasRegistryEntry(item.first)) {
      if (!journal.AddRegistry(item.first, ReadRegistrySnapshot(Registry(), item.first)) ||
          !SaveInstallJournal()) {
        *failed = item.first;
        error = ERROR_WRITEFILE;
      }
    }
    if (error != 0) return error;
  }
  // The files that the commit writes.
  if (ConfiguredVersionIsRecorded()) {
    if (const std::string settings = CRunState::GetInstance().GetSettingsFile();
        !settings.empty()) {
      if (int error = record(settings)) return error;
    }
  }
  if (int error = record(CInstalledSections::FilePath())) return error;
  if (!SyncInstallJournal()) {
    *failed = InstallJournalPath();
    return ERROR_WRITEFILE;
  }
  return 0;
}

int CRestore::Commit(std::string* failed) {
  if (ConfiguredVersionIsRecorded()) {
    const std::string version =
        version_.empty() ? CRestoreInfo::GetInstance().GetVersion() : version_;
    if (int error = RecordVersion(version, true)) {
      *failed = CRunState::GetInstance().GetSettingsFile();
      return error;
    }
  }
  const CRestoreInfo& info = CRestoreInfo::GetInstance();
  CInstalledSections& sections = CInstalledSections::GetInstance();
  for (int i = 0; i < info.GetSectionCount(); ++i) {
    sections.SetVersion(info.GetSection(i).name, info.GetSection(i).version);
  }
  if (!sections.Write(CInstalledSections::FilePath())) {
    TaskLog().WriteLine("CRestore: CANNOT WRITE THE INSTALLED SECTIONS " +
                        CInstalledSections::FilePath());
    *failed = CInstalledSections::FilePath();
    return ERROR_WRITEFILE;
  }
  // The commit: from here on the earlier release is what the disk holds.
  if (!DiscardInstallJournal()) {
    *failed = InstallJournalPath();
    return ERROR_WRITEFILE;
  }
  return 0;
}

void CRestore::EndItems() {
  Errors errors;
  for (const std::string& path : NotRestored()) errors.emplace_back(ERROR_COPYFILE, path);
  if (!errors.empty()) {
    TaskLog().WriteFormat("CRestore: {} path(s) not restored; the restore is rolled back",
                          errors.size());
    Fail(errors, true);
    return;
  }
  if (std::error_code err = MakeDurable()) {
    TaskLog().WriteLine("CRestore: CANNOT PUT THE RESTORED FILES ON THE DISK: " + err.message());
    Fail({{ERROR_COPYFILE, CSettings::GetInstance().GetAppLocation()}}, true);
    return;
  }
  std::string failed;
  if (int error = Commit(&failed)) {
    TaskLog().WriteLine("CRestore: the restore cannot be committed (" + failed +
                        "); it is rolled back");
    Fail({{error, failed}}, true);
    return;
  }
  TaskLog().WriteLine("CRestore: the earlier release is restored");
  RemoveOwnBackups();
  CRestoreJournal::GetInstance().DeleteEntries();
  Complete(true);
}

void CRestore::Fail(const Errors& errors, bool changed) {
  if (changed) {
    (void)RollBack();
  } else if (recorded_) {
    // Recorded, not yet changed: the record goes (when it cannot, the next start's recovery finds
    // nothing to undo but the backups of what is there).
    if (DiscardInstallJournal()) RemoveOwnBackups();
  }
  CRestoreJournal::GetInstance().DeleteEntries();
  for (const auto& [code, path] : errors) PostToOwner(WMU_ERROR, code, 0, path);
  Complete(false);
}

bool CRestore::RollBack() {
  CRollback rollback(Registry());
  bool whole = false;
  if (rollback.Start()) {
    rollback.Post(WMU_THREAD_ACTION, THREAD_START);
    rollback.Wait();
    whole = rollback.NotRestored().empty() && !platform::InfoOf(InstallJournalPath()).Exists();
  } else {
    TaskLog().WriteLine("CRestore: no thread for the rollback of the restore");
    (void)KeepInstallJournal();
  }
  if (whole) {
    RemoveOwnBackups();
    TaskLog().WriteLine("CRestore: the restore is rolled back");
  } else {
    TaskLog().WriteLine("CRestore: THE RESTORE IS NOT ROLLED BACK WHOLE: its journal " +
                        InstallJournalPath() + " and backups are kept for the next start");
  }
  return whole;
}

std::error_code CRestore::MakeDurable() const {
  std::error_code first = platform::SyncCommittedReplacements();
  // A removal is on the disk once its folder's entries are; a folder removed as well counts as
  // its parent.
  for (std::string folder : deleted_folders_) {
    std::error_code err = platform::SyncFolder(folder);
    while (err == std::errc::no_such_file_or_directory && folder != "/" && folder != ".") {
      folder = platform::FolderOfPath(folder);
      err = platform::SyncFolder(folder);
    }
    if (err && !first) first = err;
  }
  return first;
}

void CRestore::RemoveOwnBackups() const {
  const CRestoreJournal& journal = CRestoreJournal::GetInstance();
  for (int i = 0; i < journal.GetEntryCount(); ++i) {
    const CJournalEntry& e = journal.GetEntry(i);
    if (e.kind != ROLLBACKACTION_COPY) continue;
    // No longer needed by anything: what is left of them is only disk space.
    (void)platform::RemoveFile(ToNativePath(e.first));
  }
}

}  // namespace brelvo
