#include "updater/update/restore_task.h"

#include <system_error>

#include "platform/file_system.h"
#include "platform/replace_file.h"
#include "updater/core/functions.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/prompt.h"
#include "updater/core/settings.h"
#include "updater/core/thread_messages.h"
#include "updater/update/restore_info.h"

namespace brelvo {

namespace {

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

}  // namespace

std::vector<UndoItem> CRestore::LoadItems() {
  std::vector<UndoItem> items = UndoItemsFromRestoreInfo(CRestoreInfo::GetInstance());
  copies_.clear();
  deleted_folders_.clear();
  for (const UndoItem& item : items) {
    if (item.kind == ROLLBACKACTION_COPY) copies_.emplace_back(item.first, item.second);
    if (item.kind == ROLLBACKACTION_DELETE) {
      std::string path = ToNativePath(item.first);
      while (path.size() > 1 && path.back() == '/') path.pop_back();  // a folder it made
      deleted_folders_.insert(platform::FolderOfPath(path));
    }
  }
  return items;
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

int CRestore::CompletionTask() const { return TASK_RESTORE_COMPLETE; }

void CRestore::OnAllDone() {
  if (std::error_code err = MakeDurable()) {
    CLog::GetInstance().WriteLine("CRestore: CANNOT PUT THE RESTORED FILES ON THE DISK: " +
                                  err.message());
    PostToOwner(WMU_ERROR, ERROR_COPYFILE, 0, CSettings::GetInstance().GetAppLocation());
  }
  if (NotRestored().empty()) return;
  CLog::GetInstance().WriteFormat(
      "CRestore: {} path(s) not restored; the restore information and the backups are kept",
      NotRestored().size());
  for (const std::string& path : NotRestored()) PostToOwner(WMU_ERROR, ERROR_COPYFILE, 0, path);
}

void CRestore::OnStart() {
  // A restore that cannot put every file back would leave a mix of both releases: it starts only
  // when all the saved copies are there.
  std::vector<std::string> lost;
  for (const auto& [saved, target] : copies_) {
    if (CanBeCopiedBack(ToNativePath(saved))) continue;
    CLog::GetInstance().WriteLine("CRestore: the saved copy " + saved + " of " + target +
                                  " is missing or cannot be read");
    lost.push_back(target);
  }
  if (!lost.empty()) {
    CLog::GetInstance().WriteFormat(
        "CRestore: {} path(s) cannot be put back; nothing restored, the restore information is "
        "kept",
        lost.size());
    for (const std::string& path : lost) PostToOwner(WMU_ERROR, ERROR_COPYFILE, 0, path);
    PostToOwner(WMU_TASK_COMPLETE, CompletionTask());
    EndThread();
    return;
  }
  const CFunctions& functions = CFunctions::GetInstance();
  const CSettings& settings = CSettings::GetInstance();
  std::string location = settings.GetAppLocation();
  // The close-application dialog is the owner's (the restore dialog) to show.
  PostedCloseApplicationPrompt dialog(GetOwner());
  if (functions.IsApplicationRunning(location) &&
      !functions.CloseApplication(settings.GetAppName(), location, &dialog)) {
    CLog::GetInstance().WriteLine("CRestore: the application was not closed, nothing restored");
    PostToOwner(WMU_ERROR, ERROR_CLOSEAPP, 0, settings.GetAppName());
    EndThread();
    return;
  }
  StartItems();
}

}  // namespace brelvo
