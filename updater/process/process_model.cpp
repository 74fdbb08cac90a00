/*
 * Process-wide singletons hold the state of a run, and these functions query it, prepare it and
 * empty it for the process thread. CUpdateProcess reads the installed sections and configures
 * transfers while it initialises, asks the yes/no questions as it reaches each task, and clears
 * everything last.
 */
#include "updater/process/process_model.h"

#include "updater/core/log.h"
#include "updater/core/settings.h"
#include "updater/update/installed_sections.h"
#include "updater/update/internet.h"
#include "updater/update/restore_journal.h"
#include "updater/update/update_events.h"
#include "updater/update/update_info.h"

namespace brelvo::process_model {

bool HasHtmlMessage() { return !CUpdateInfo::GetInstance().GetHtmlMessageUrl().empty(); }
bool HasLicense() { return !CUpdateInfo::GetInstance().GetLicense().empty(); }
bool HasSections() { return CUpdateInfo::GetInstance().GetSectionCount() > 0; }
bool RollbackEnabled() { return CUpdateInfo::GetInstance().GetEnableRollback(); }

std::expected<void, std::string> ReadInstalledSections() {
  const std::string path = CInstalledSections::FilePath();
  if (auto read = CInstalledSections::GetInstance().Read(path); !read) {
    CLog::GetInstance().WriteLine("THE INSTALLED SECTIONS CANNOT BE READ FROM " + path + ": " +
                                  read.error() + "; no update runs over them");
    // The reason for the failure goes only to the log; the caller gets the path, which
    // CUpdateProcess keeps and later posts as the text of ERROR_FILECORRUPT.
    return std::unexpected(path);
  }
  return {};
}

void ConfigureTransfers(TargetId owner) {
  const CSettings& settings = CSettings::GetInstance();
  CInternet& internet = CInternet::GetInstance();
  internet.SetProxyCredentials(settings.GetProxyUserName(), settings.GetProxyPassword());
  internet.SetHttpCredentials(settings.GetHttpUserName(), settings.GetHttpPassword());
  internet.SetFtpCredentials(settings.GetFtpUserName(), settings.GetFtpPassword());
  internet.SetTimeout(settings.GetServerTimeout());
  internet.SetOwner(owner);
  internet.SetPromptTarget(owner);
}

// Must come after the task threads are joined and the finish or restart work is done, since
// CUpdateProcess::ExitInstance still reads the update description until then.
void ClearRun() {
  CUpdateEvents::GetInstance().DeleteEvents();
  CUpdateInfo::GetInstance().Clear();
  CInternet::GetInstance().Stop();
  CRestoreJournal::GetInstance().DeleteEntries();
}

}  // namespace brelvo::process_model
