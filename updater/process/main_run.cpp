// The main run: the log file with its header blocks, the update process, the closing lines.
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <utility>

#include "platform/pe_version.h"
#include "updater/core/constants.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/settings.h"
#include "updater/process/mode_hidden.h"
#include "updater/process/update_process.h"
#include "updater/process/updater_app.h"

namespace brelvo {

namespace {

const std::string kSeparator(61, '=');
const std::string kRule(37, '-');

// Pads the label to 36 columns so that the values line up. The longest label used here,
// %osquicklaunchcurrentuserroot%, has 30 characters; one of 36 or more would run straight into its
// value.
void Line(std::string_view label, std::string_view value) {
  Log().WriteLine(fmt::format("{:<36}{}", label, value));
}

// The log's file name: the application name cannot lead the file out of the updater's folder.
std::string LogFileName(std::string name) {
  // Both kinds of slash are replaced, so "My/Shop" gives "My_Shop_Updater.log" and the result is
  // always a single file name.
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  return name + "_Updater.log";
}

}  // namespace

// The root and the name are joined without a separator, so the root must end in one. The settings
// must be loaded before, since the application name is part of the path.
std::string MainRunLogPath() {
  return CPaths::GetInstance().GetUpdaterRoot() +
         LogFileName(CSettings::GetInstance().GetAppName());
}

// Takes off hours, then minutes, and splits the rest into seconds and milliseconds: 3723045 ms
// gives 1:02:03:045. Hours are neither padded nor wrapped at 24.
std::string FormatDuration(std::int64_t ms) {
  const std::int64_t hours = ms / 3600000;
  ms %= 3600000;
  const std::int64_t minutes = ms / 60000;
  ms %= 60000;
  return fmt::format("{}:{:02}:{:02}:{:03}", hours, minutes, ms / 1000, ms % 1000);
}

// Writes nothing when the file has no readable version information or no string table. Only the
// first table is used, and a string missing from it leaves its label with an empty value.
void CUpdaterApp::WriteVersionLines(const std::string& path) const {
  auto info = platform::ReadVersionInfo(ToNativePath(path));
  if (!info || info->tables.empty()) return;
  const platform::VersionStringTable& t = info->tables.front();
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kLines = {{
      {"  product name:    ", "ProductName"},
      {"  current version: ", "FileVersion"},
      {"  developer:       ", "CompanyName"},
      {"  internal name:   ", "InternalName"},
      {"  copyright:       ", "LegalCopyright"},
  }};
  for (const auto& [label, key] : kLines) {
    Log().WriteLine(std::string(label) + t.Get(std::string(key)).value_or(""));
  }
}

void CUpdaterApp::WriteLogHeader() const {
  const CSettings& s = CSettings::GetInstance();
  const CPaths& p = CPaths::GetInstance();
  Log().WriteLine("COMMANDLINE INFO");
  Log().WriteLine(kSeparator);
  // Passwords are masked before the text reaches the log, which stays on disk as plain text.
  Log().WriteLine("Commandline: " + CSettings::MaskCommandLinePasswords(command_line_));
  Log().WriteLine(kSeparator);
  Log().WriteLine("");
  Log().WriteLine("");

  Log().WriteLine("PATH SHOW");
  Log().WriteLine(kSeparator);
  const std::array<std::pair<std::string_view, std::string>, 23> path_lines = {{
      {"%updaterpath%", p.GetUpdaterPath()},
      {"%updatername%", p.GetUpdaterName()},
      {"%updaterroot%", p.GetUpdaterRoot()},
      {"%updatertemproot%", p.GetUpdaterTempRoot()},
      {"%ostemproot%", p.GetOsTempRoot()},
      {"%osprogramfilesroot%", p.GetOsProgramFilesRoot()},
      {"%ossystemroot%", p.GetOsSystemRoot()},
      {"%osappdataroot%", p.GetOsAppDataRoot()},
      {"%oscommonappdataroot%", p.GetOsCommonAppDataRoot()},
      {"%osuserprofileroot%", p.GetOsUserProfileRoot()},
      {"%osquicklaunchcurrentuserroot%", p.GetOsQuickLaunchCurrentUserRoot()},
      {"%osmenustartcurrentuserroot%", p.GetOsMenuStartCurrentUserRoot()},
      {"%osdesktopcurrentuserroot%", p.GetOsDesktopCurrentUserRoot()},
      {"%osquicklaunchallusersroot%", p.GetOsQuickLaunchAllUsersRoot()},
      {"%osmenustartallusersroot%", p.GetOsMenuStartAllUsersRoot()},
      {"%osdesktopallusersroot%", p.GetOsDesktopAllUsersRoot()},
      {"%oswindowsdirectoryroot%", p.GetOsWindowsDirectoryRoot()},
      {"%updateserverurl%", p.GetUpdateServerUrl()},
      {"%updateserverconfigurl%", p.GetUpdateServerConfigUrl()},
      {"%updateserverconfigfilename%", p.GetUpdateServerConfigFileName()},
      {"%appname%", s.GetAppName()},
      {"%apppath%", p.GetAppPath()},
      {"%approot%", s.GetAppRoot()},
  }};
  for (const auto& [name, value] : path_lines) Line(name, value);
  Log().WriteLine(kSeparator);
  Log().WriteLine("");

  Log().WriteLine("SETTING SHOW");
  Log().WriteLine(kSeparator);
  Line("SelfUpdateLocation", s.GetSelfUpdateLocation());
  Line("AppName", s.GetAppName());
  Line("AppVersion", s.GetAppVersion());
  Line("AppLocation", s.GetAppLocation());
  Line("AppRoot", s.GetAppRoot());
  Line("ProxyType", s.GetProxyType());
  Line("UpdateSelector", s.GetUpdateSelector());
  Log().WriteLine(kSeparator);
}

// Opens the log first and closes it last. No branch returns early, so a run without an application
// or without its folders still gets the closing lines and the duration.
void CUpdaterApp::RunUpdate() {
  // A steady clock keeps the duration right when the system time is changed during the update.
  const auto started = std::chrono::steady_clock::now();
  const CSettings& s = CSettings::GetInstance();
  const CPaths& p = CPaths::GetInstance();
  Log().Open(MainRunLogPath(), false, /*write_behind=*/true);

  Log().WriteLine("UPDATER INFO");
  Log().WriteLine(kSeparator);
  WriteVersionLines(p.GetUpdaterPath());
  Log().WriteLine(kSeparator);
  Log().WriteLine("");

  Log().WriteLine("APPLICATION INFO");
  Log().WriteLine(kSeparator);
  // Without a location there is no application to update, so the header, the recovery and the
  // process are all left out.
  if (s.GetAppLocation().empty()) {
    Log().WriteLine("Error:can not found app,exiting.");
  } else {
    WriteVersionLines(s.GetAppLocation());
    Log().WriteLine(kSeparator);
    Log().WriteLine("");
    WriteLogHeader();

    // Time stamps cover the lines of the update itself; the header blocks above and the closing
    // lines below are written without them.
    Log().SetTimeStamps(true);
    // Has to succeed before the process is built, as the update needs its folders.
    if (!RecoverInterruptedWork()) {
      Log().WriteLine("CUpdaterApp::RunUpdate -> the update folders cannot be made, exiting.");
    } else {
      ProcessRunner default_runner;
      // A runner supplied by the services wins. The default one lives in the same block as the
      // process, so the reference stays valid until RunToEnd returns.
      ProcessRunner& runner = services_.runner != nullptr ? *services_.runner : default_runner;
      RunModeWindows windows;
      const auto [completion_wait, download_wait] = HiddenModeWaits();
      // Added whatever the run mode is, so a change to hidden during the run finds its window.
      windows.Add(std::string(kRunModeHidden), HiddenModeWindow(completion_wait, download_wait));
      runner.AddWindows(s.GetRunMode(), windows);
      windows.AddAll(services_.windows);
      // The window set is moved into the process, so all additions have to come before this line.
      CUpdateProcess process(registry_, services_.make_task, std::move(windows), &dialogs_);
      runner.RunToEnd(process, s.GetRunMode());
    }
  }

  // Counts from the start of RunUpdate, so the header and the recovery are included, not just the
  // update process.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  Log().SetTimeStamps(false);
  Log().WriteLine("");
  Log().WriteLine(kRule);
  Log().WriteLine("Update took " + FormatDuration(took.count()) + " (hh:mm:ss:ms)");
  Log().WriteLine(kRule);
  Log().WriteLine("");
  Log().WriteLine("Close Updater");
  Log().Close();
}

}  // namespace brelvo
