// The version in the settings file, written as a part of the commit of an installation or of a
// restore, so that after a cut at any moment the files and the version recorded for them agree.
#pragma once

#include <string>

namespace brelvo {

// Whether the configured application version is a plain version text that the settings file
// records: not read from a file's own version, not the path of a file. Only such a version is
// ever written.
bool ConfiguredVersionIsRecorded();

// Writes `version` as [APPLICATION] version into the settings file in use. With `journalled`, the
// settings file is backed up in the open installation journal first, and that line and the
// backup are on the disk before the file changes: the rollback, and the next start's recovery of
// a cut-off installation or restore, put the earlier version back with the earlier files. The file
// is written durably (ProfileFile::Save). 0 when the version is on the disk (or there is no
// settings file), else the error code of the backup or ERROR_WRITEFILE, with a log line.
[[nodiscard]] int RecordVersion(const std::string& version, bool journalled);

// The installation's version: writes the update description's version (RecordVersion, journalled
// when rollback is on) when the configured version is recorded and the new one exceeds it. The
// installation calls it once every installing step is done, before its journal goes
// (DiscardInstallJournal). 0 when the version is on the disk or nothing is to be written, else the
// error code: the installation is not whole and must be rolled back.
[[nodiscard]] int RecordNewVersion();

}  // namespace brelvo
