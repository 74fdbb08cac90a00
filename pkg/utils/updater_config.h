// The updater's settings file `update/updater.ini`, written in GBK for the updater to read.
#pragma once

#include <string>
#include <string_view>

#include "pkg/error.h"

namespace pos::utils {

// The content of the settings file, one field per key.
struct UpdaterConfig {
  std::string Language;          // [UPDATER] language
  std::string RunMode;           // [UPDATER] runmode
  std::string SelfUpdate;        // [UPDATER] selfupdate
  std::string URL;               // [UPDATEINFO] url
  int64_t ServerTimeout = 0;     // [UPDATEINFO] servertimeout
  std::string Name;              // [APPLICATION] name
  std::string Version;           // [APPLICATION] version
  std::string Location;          // [APPLICATION] location
  bool CheckConnection = false;  // [CONNECTION] checkconnection
  std::string ProxyType;         // [PROXY] type
};

// One value as the file holds it: in """ when it holds a line break or a backquote, else in
// backquotes when it holds "#" or ";", else in double quotes when it begins or ends with white
// space, else unchanged.
std::string EncloseIniValue(std::string_view value);

// The file's text (UTF-8, before the conversion to GBK): each section as "[name]", its keys as
// "key=value", then an empty line; every line ends with CR LF.
std::string UpdaterIniText(const UpdaterConfig& cfg);

// Writes `<execDir>/update/updater.ini` in GBK, creating the folder `update` when missing. The
// file is written beside its place and renamed into it, so a reader never sees half a file.
Status WriteUpdaterConfig(const std::string& exec_dir, const UpdaterConfig& cfg);

// WriteUpdaterConfig in the program's own folder (GetExecDir).
Status CreateUpdaterConfig(const UpdaterConfig& cfg);

}  // namespace pos::utils
