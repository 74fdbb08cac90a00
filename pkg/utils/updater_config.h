// The updater's settings file `update/updater.ini`, written in GBK for the updater to read.
#pragma once

#include <string>
#include <string_view>

#include "pkg/base/error.h"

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
//
// The updater reads a value with the blanks around it removed and one such enclosure taken off;
// a value that starts with """ runs on over the following lines up to the first line that ends
// in """. A value that these rules cannot enclose so that the updater reads it back exactly is
// refused: one that is left unchanged or put in double quotes although it starts with the
// quotes of an enclosure (""" or, unchanged, a double quote at both ends), and one that holds a
// line break after a line ending in """ (blanks after them aside).
Result<std::string> EncloseIniValue(std::string_view value);

// The file's text (UTF-8, before the conversion to GBK): each section as "[name]", its keys as
// "key=value", then an empty line; every line ends with CR LF. Fails, naming the key, when a
// value is refused by EncloseIniValue.
Result<std::string> UpdaterIniText(const UpdaterConfig& cfg);

// The file's bytes: UpdaterIniText in GBK. Fails with "failed to write ini to buffer: ..." when a
// value is refused, and with "failed to convert to gb2312: ..." when the text holds a character
// that GBK cannot represent.
Result<std::string> UpdaterIniBytes(const UpdaterConfig& cfg);

// Writes `<execDir>/update/updater.ini` in GBK, creating the folder `update` when missing. The
// file is written in one durable write (beside its place, flushed, renamed into it, its folder
// flushed): a reader never sees half a file, and a power cut leaves the old file or the new one.
// Nothing is written when a value is refused or the text has no exact GBK form.
Status WriteUpdaterConfig(const std::string& exec_dir, const UpdaterConfig& cfg);

// WriteUpdaterConfig in the program's own folder (GetExecDir).
Status CreateUpdaterConfig(const UpdaterConfig& cfg);

}  // namespace pos::utils
