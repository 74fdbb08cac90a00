/*
 * Writes the application's version into the settings file as the last step of an installation.
 * RecordNewVersion decides whether there is anything to write and takes both versions from the
 * singletons; RecordVersion does the writing in a fixed order of backup, journal sync and change.
 * A non-zero result means that the version was not recorded.
 */
#include "updater/update/install_version.h"

#include <cstdint>
#include <string>
#include <system_error>

#include "platform/file_system.h"
#include "updater/core/functions.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/profile_file.h"
#include "updater/core/run_state.h"
#include "updater/core/settings.h"
#include "updater/core/thread_messages.h"
#include "updater/update/backup.h"
#include "updater/update/install_journal_file.h"
#include "updater/update/update_info.h"

namespace brelvo {

bool ConfiguredVersionIsRecorded() {
  const CSettings& settings = CSettings::GetInstance();
  // A version that stands for a file's own version is left alone: the file's version is it.
  const std::string configured = settings.GetAppVersion();
  // An empty configured version passes, so a missing one does not block the recording. A text such
  // as "1.4" passes too, unless it names an existing regular file.
  return !settings.GetAppVersionFromFile() &&
         (configured.empty() || !platform::InfoOf(ToNativePath(configured)).IsRegular());
}

int RecordVersion(const std::string& version, bool journalled) {
  CLog& log = CLog::GetInstance();
  const std::string file = CRunState::GetInstance().GetSettingsFile();
  if (file.empty()) return 0;  // no settings file in use: no version to keep
  if (journalled) {
    std::int64_t copied = 0;
    if (int error = BackUpFileNow(file, &copied)) {
      log.WriteLine("CANNOT BACK UP THE SETTINGS FILE " + file + ": the version (" + version +
                    ") is not recorded");
      return error;
    }
    // The backup line must be on the disk before the write below. Otherwise a power cut could
    // leave the new version with no record of how to undo it.
    if (!SyncInstallJournal()) return ERROR_WRITEFILE;
  }
  if (std::error_code err = WriteProfileString(file, "APPLICATION", "version", version)) {
    log.WriteLine("CANNOT WRITE THE VERSION (" + version + ") TO THE SETTINGS FILE " + file + ": " +
                  err.message());
    return ERROR_WRITEFILE;
  }
  log.WriteLine("new version (" + version + ") is updated in settings file:" + file);
  return 0;
}

int RecordNewVersion() {
  const CUpdateInfo& info = CUpdateInfo::GetInstance();
  const std::string version = info.GetVersion();
  // Equal and lower versions end here with 0, which callers read as success.
  if (!ConfiguredVersionIsRecorded() ||
      CFunctions::GetInstance().CompareVersions(version,
                                                CSettings::GetInstance().GetAppVersion()) != 1) {
    return 0;
  }
  return RecordVersion(version, info.GetEnableRollback());
}

}  // namespace brelvo
