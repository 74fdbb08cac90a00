// The finish work of a completed installation: shortcuts, the new version in the settings file,
// the installed sections, the restore information, the temporary files, and the restart of the
// application or of the system as the update description asks.
#include <string>
#include <system_error>
#include <vector>

#include "platform/autostart.h"
#include "platform/file_system.h"
#include "platform/registry_store.h"
#include "platform/shell_execute.h"
#include "platform/shell_link.h"
#include "platform/system_restart.h"
#include "updater/core/constants.h"
#include "updater/core/dialogs.h"
#include "updater/core/functions.h"
#include "updater/core/language.h"
#include "updater/core/language_ids.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/run_state.h"
#include "updater/core/settings.h"
#include "updater/core/temp_files.h"
#include "updater/core/text_helpers.h"
#include "updater/process/update_process.h"
#include "updater/update/download_placement.h"
#include "updater/update/installed_sections.h"
#include "updater/update/restore_info.h"
#include "updater/update/update_info.h"

namespace brelvo {

namespace {

constexpr std::string_view kRunOnceKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr std::string_view kRunOnceValue = "Updater application restart";

bool IsFile(const std::string& path) {
  return !path.empty() && platform::InfoOf(ToNativePath(path)).IsRegular();
}

// Restarts the system, after telling the user in the run modes that show windows. The settings'
// run mode counts, not one set later by an event action.
void RestartSystem(UpdaterDialogs& dialogs) {
  const std::string mode = CSettings::GetInstance().GetRunMode();
  if (mode == kRunModeFull || mode == kRunModeSilent) {
    const CLanguage& language = CLanguage::GetInstance();
    MessageDialogTexts texts;
    texts.caption = language.GetText(IDS_INFORMATION_TITLE);
    texts.heading = language.GetText(IDS_INFORMATION_RESTARTSYSTEM_TITLE);
    texts.explanation =
        FormatLanguageText(language.GetText(IDS_INFORMATION_RESTARTSYSTEM_EXPLANATION),
                           {CSettings::GetInstance().GetAppName()});
    texts.first_button = language.GetText(IDS_GENERAL_OK);
    dialogs.ShowInformation(texts);
  }
  platform::RequestSystemRestart();
}

}  // namespace

bool CUpdateProcess::CreateShortcut(const std::string& target, const std::string& arguments,
                                    const std::string& link_file, const std::string& description,
                                    std::int32_t /*show_command*/,
                                    const std::string& working_folder, const std::string& icon_file,
                                    std::int32_t icon_index) {
  platform::ShellLink link;
  link.target = ToNativePath(target);
  link.arguments = arguments;
  link.description = description;
  if (!working_folder.empty()) link.working_dir = ToNativePath(working_folder);
  if (!icon_file.empty() && icon_index >= 0) link.icon_file = ToNativePath(icon_file);
  return !platform::SaveShellLink(ToNativePath(link_file), link);
}

void CUpdateProcess::RestartApplication() {
  const std::string location = CSettings::GetInstance().GetAppLocation();
  Log().WriteLine("restart application (" + location + ")");
  if (IsFile(location) && CRunState::GetInstance().GetApplicationClosed() &&
      !CFunctions::GetInstance().IsApplicationRunning(location)) {
    const std::string folder = CPaths::GetLeftOfLast(location, "\\");
    auto started = platform::ShellExecute(ToNativePath(location), {},
                                          folder == location ? "" : ToNativePath(folder));
    if (started) started_programs_.push_back(*started);
  }
}

void CUpdateProcess::FinishUpdate() {
  CUpdateInfo& info = CUpdateInfo::GetInstance();
  const CSettings& settings = CSettings::GetInstance();

  if (info.GetCreateShortcuts()) {
    for (int i = 0; i < info.GetShortcutCount(); ++i) {
      const CShortcutData& s = info.GetShortcut(i);
      Log().WriteLine("create shortcut " + s.GetDescription());
      CreateShortcut(s.GetTargetFile(), s.GetParameters(), s.GetLinkFile(), s.GetDescription(),
                     s.GetShowMode(), s.GetWorkingDirectory(), s.GetIconFile(), s.GetIconIndex());
    }
  }

  // The new version is in the settings file already: the installation wrote it before its
  // journal went (install_version.h). What follows comes after that commit: a write that fails
  // leaves the version as it is on the disk, and the log says what is missing.
  std::vector<std::string> failed;
  const std::string sections = CInstalledSections::FilePath();
  if (CInstalledSections::GetInstance().Write(sections)) {
    Log().WriteLine("written section file to " + sections);
  } else {
    failed.push_back("the section file " + sections + " is not written");
  }

  if (info.GetEnableRollback()) {
    const std::string restore = CRestoreInfo::DefaultPath();
    Log().WriteLine("rollback is enabled, save restore information to " + restore);
    CRestoreInfo& restore_info = CRestoreInfo::GetInstance();
    restore_info.Build();
    if (!restore_info.Write(restore)) {
      failed.push_back("the restore information " + restore + " is not written");
    }
  }
  for (const std::string& what : failed) Log().WriteLine("THE UPDATE ENDED FAILED: " + what);

  CTempFiles::GetInstance().DeleteAll();
  // Parts of downloads that did not come whole belong to a release that is not the installed one.
  RemovePartFiles();
  Log().WriteLine("temporary update files deleted");

  const std::string location = settings.GetAppLocation();
  switch (info.GetCloseApplication()) {
    case CLOSEAPPLICATION_RESTART:
      RestartApplication();
      break;
    case CLOSEAPPLICATION_RESTARTSYSTEM:
      Log().WriteLine("restart system");
      RestartSystem(dialogs_);
      break;
    case CLOSEAPPLICATION_RESTARTSYSTEMAPP: {
      Log().WriteLine("restart system and run application (" + location + ") at next startup");
      platform::RegistryStore& registry = platform::RegistryStore::Default();
      // Quoted, so that a path with blanks is run as one program.
      if (std::error_code ec = registry.SetString(platform::RegistryHive::kCurrentUser, kRunOnceKey,
                                                  kRunOnceValue, "\"" + location + "\"")) {
        Log().WriteLine("RunOnce value not written: " + ec.message());
      }
      // Nothing here reads RunOnce at login: the autostart entry starts the application once.
      if (std::error_code ec = platform::AddRunOnceEntry(kRunOnceValue, ToNativePath(location))) {
        Log().WriteLine("RunOnce autostart entry not written: " + ec.message());
      }
      RestartSystem(dialogs_);
      break;
    }
    default:
      break;
  }
}

}  // namespace brelvo
