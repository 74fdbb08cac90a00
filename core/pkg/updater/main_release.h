// Main releases: the update list of the installer's updater (<rootDir>/update/updates.ini), its
// start, and the installed main version from its settings (<rootDir>/updater.ini).
#pragma once

#include <string>

#include "core/pkg/updater/records.h"
#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"

namespace pos::updater {

// The installer's updater (updater.exe; programs carry no suffix on this platform), started from
// the installation root.
inline constexpr const char* kInstallerUpdater = "./updater";

// The text of the update list for `s`, in UTF-8, every line ending in LF. Line breaks inside a
// value become blanks, so a value never adds a line.
std::string genConfig(const Status& s);

// Writes the update list for `s` as GBK into update.new.ini and renames it to updates.ini in
// <rootDir>/update (which must exist). Gives true when the list is in place; failures are logged.
bool updateMainUpdateInit(log::Logger& l, const Status& s);

// Starts <rootDir>/updater.exe with "/silentall" and "-nofreqcheck", working folder rootDir,
// without waiting for it.
pos::Status StartMainUpdater();

// The installed main version, [General] ApplicationVersion of <rootDir>/updater.ini; the empty
// text when it cannot be read (logged). A non-empty value is read once per process.
std::string loadNowMainVersion(log::Logger& l);

void ResetMainVersionForTests();

}  // namespace pos::updater
