/*
 * Installs the INI and registry items of the update description, one item at a time, on a shared
 * message loop. With rollback enabled, an item is backed up first and written only when
 * WMU_BACKUP_COMPLETE reports success and the journal is flushed; otherwise it is written at once.
 * The subclasses supply the item count, the backup, the progress text and the write.
 */
#include "updater/core/language.h"
#include "updater/core/language_ids.h"
#include "updater/core/thread_messages.h"
#include "updater/update/backup.h"
#include "updater/update/ini_items.h"
#include "updater/update/install_journal_file.h"
#include "updater/update/install_steps.h"
#include "updater/update/registry_items.h"
#include "updater/update/update_info.h"

namespace brelvo {

void CInstallItems::OnThreadMessage(const ThreadMessage& m) {
  switch (m.message) {
    case WMU_INSTALL_STEP_START:
      // NextItem increments before it tests, so -1 leads to item 0; with no items, 0 >= 0
      // completes the step at once.
      index_ = -1;
      NextItem();
      break;
    case WMU_NEXT_ITEM:
      NextItem();
      break;
    case WMU_BACKUP_COMPLETE:
      // Past the last item index_ equals ItemCount(), so a late completion must not reach Perform.
      if (index_ < 0 || index_ >= ItemCount()) break;
      if (m.wparam != 0) {
        // No backup: the item stays as it is and the step goes no further.
        PostToOwner(WMU_ERROR, m.wparam);
        break;
      }
      // The backup's journal line must be on the disk before the item changes, or a recovery after
      // a power cut could not undo it.
      if (!SyncInstallJournal()) {
        PostToOwner(WMU_ERROR, ERROR_WRITEFILE);
        break;
      }
      Perform();
      break;
    default:
      break;
  }
}

void CInstallItems::NextItem() {
  ++index_;
  if (index_ >= ItemCount()) {
    // The owner tells the steps apart by this number; CInstallFiles sends 0.
    PostToOwner(WMU_INSTALL_STEP_COMPLETE, step_);
    return;
  }
  if (CUpdateInfo::GetInstance().GetEnableRollback()) {
    BackUpItem(Backup(), index_);
  } else {
    Perform();
  }
}

void CInstallItems::Perform() {
  progress_.text = ItemText();
  progress_.weight = 1;
  progress_.units = 0;
  Report();
  PerformItem(index_);
  ++progress_.done;
  progress_.units = 1;
  Report();
  // Posted, not called, so a long list does not nest calls and other messages get their turn.
  Post(WMU_NEXT_ITEM);
}

// Each item weighs 1, so three items give a total of 3, and progress_.done reaches it after the
// third.
CInstallIni::CInstallIni() : CInstallItems(1) { progress_.total = ItemCount(); }

int CInstallIni::ItemCount() const { return CUpdateInfo::GetInstance().GetIniCount(); }

void CInstallIni::BackUpItem(CBackUp& backup, int index) const {
  // Backs up the whole INI file, though the item writes a single key.
  backup.BackUpFiles(CUpdateInfo::GetInstance().GetIniItem(index).GetLocation());
}

std::string CInstallIni::ItemText() const {
  return CLanguage::GetInstance().GetText(IDS_ACTION_INI);
}

void CInstallIni::PerformItem(int index) {
  const CIniData& item = CUpdateInfo::GetInstance().GetIniItem(index);
  if (WriteIniItem(item.GetLocation(), item.GetGroup(), item.GetKey(), item.GetValue()) ==
      IniWriteResult::kWritten) {
    return;
  }
  // The error names the INI file: the install task takes the error's text from the progress
  // reported last, so the file's path is reported before the error.
  progress_.text = item.GetLocation();
  Report();
  PostToOwner(WMU_ERROR, ERROR_WRITEFILE);
}

CInstallRegistry::CInstallRegistry(platform::RegistryStore& registry)
    : CInstallItems(2), registry_(registry) {
  progress_.total = ItemCount();
}

int CInstallRegistry::ItemCount() const { return CUpdateInfo::GetInstance().GetRegistryCount(); }

void CInstallRegistry::BackUpItem(CBackUp& backup, int index) const {
  backup.BackUpRegistry(registry_, CUpdateInfo::GetInstance().GetRegistryItem(index).GetKey());
}

std::string CInstallRegistry::ItemText() const {
  return CLanguage::GetInstance().GetText(IDS_ACTION_REGISTRY);
}

void CInstallRegistry::PerformItem(int index) {
  const CRegistryData& item = CUpdateInfo::GetInstance().GetRegistryItem(index);
  WriteRegistryItem(registry_, item.GetType(), item.GetKey(), item.GetValue());
}

}  // namespace brelvo
