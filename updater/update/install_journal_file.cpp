#include "updater/update/install_journal_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/thread_messages.h"
#include "updater/update/restore_info.h"
#include "updater/update/undo_task.h"

namespace brelvo {

namespace {

bool SyncFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::string InstallJournalPath() {
  std::string root = CPaths::GetInstance().GetUpdaterTempRoot();
  if (root.empty()) return "";
  return ToNativePath(root + "installjournal.xml");
}

bool SaveInstallJournal() {
  std::string path = InstallJournalPath();
  if (path.empty()) return false;
  CRestoreInfo& info = CRestoreInfo::GetInstance();
  info.Build();
  std::string temp = path + ".new";
  bool ok = info.Write(temp) && SyncFile(temp) && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    CLog::GetInstance().WriteLine("CANNOT SAVE THE INSTALLATION JOURNAL " + path);
  }
  return ok;
}

void DiscardInstallJournal() {
  std::string path = InstallJournalPath();
  if (!path.empty()) unlink(path.c_str());
}

bool RollBackInterruptedInstallation() {
  std::string path = InstallJournalPath();
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) return false;
  CLog& log = CLog::GetInstance();
  log.WriteLine("AN INSTALLATION WAS CUT OFF: ROLLING IT BACK FROM " + path);
  CRestoreInfo& info = CRestoreInfo::GetInstance();
  if (!info.Read(path)) {
    log.WriteLine("  the journal cannot be read");
    DiscardInstallJournal();
    return false;
  }
  CRollback rollback(UndoItemsFromRestoreInfo(info));
  info.Clear();
  if (!rollback.Start()) return false;
  rollback.Post(WMU_THREAD_ACTION, THREAD_START);
  rollback.Wait();
  DiscardInstallJournal();
  log.WriteLine("INTERRUPTED INSTALLATION ROLLED BACK");
  return true;
}

}  // namespace brelvo
