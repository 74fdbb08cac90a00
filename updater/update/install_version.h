// The new version in the settings file, written as a part of the installation's commit, so that
// after a cut at any moment the installed files and the version recorded for them agree.
#pragma once

namespace brelvo {

// Writes the update description's version as [APPLICATION] version into the settings file in use
// when the configured version is a plain version text (not read from a file, not the path of a
// file) that the new one exceeds. With rollback on, the settings file is backed up in the
// installation's journal first, and that line and the backup are on the disk before the file
// changes: the rollback, and the next start's recovery of a cut-off installation, put the earlier
// version back with the earlier files. The file is written durably (ProfileFile::Save). The
// installation calls it once every installing step is done, before its journal goes
// (DiscardInstallJournal). 0 when the version is on the disk or nothing is to be written, else
// the error code of the backup or ERROR_WRITEFILE, with a log line: the installation is not whole
// and must be rolled back.
[[nodiscard]] int RecordNewVersion();

}  // namespace brelvo
