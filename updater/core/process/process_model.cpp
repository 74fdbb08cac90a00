/*
 * Answers yes-or-no questions about the update description and starts or clears a run's data, all
 * by calls to shared single objects. It keeps no state, so each answer reflects the description at
 * the moment of the call.
 */
#include "updater/core/process/process_model.h"

#include "updater/update/installed_sections.h"
#include "updater/update/restore_journal.h"
#include "updater/update/update_events.h"
#include "updater/update/update_info.h"

namespace brelvo::process_model {

bool HasHtmlMessage() { return !CUpdateInfo::GetInstance().GetHtmlMessageUrl().empty(); }
bool HasLicense() { return !CUpdateInfo::GetInstance().GetLicense().empty(); }
bool HasSections() { return CUpdateInfo::GetInstance().GetSectionCount() > 0; }
bool RollbackEnabled() { return CUpdateInfo::GetInstance().GetEnableRollback(); }

void ReadInstalledSections() {
  CInstalledSections::GetInstance().Read(CInstalledSections::FilePath());
}

void ConfigureTransfers(TargetId) {
  // The transfer facade takes the credentials, the time-out and its owner here once it exists.
}

// Leaves the installed sections alone; they stay as ReadInstalledSections last read them.
void ClearRun() {
  CUpdateEvents::GetInstance().DeleteEvents();
  CUpdateInfo::GetInstance().Clear();
  CRestoreJournal::GetInstance().DeleteEntries();
}

}  // namespace brelvo::process_model
