// The journal of a running installation, kept on disk while the installation runs, so that an
// installation that was cut off (the updater killed or the machine stopped) is rolled back by
// the next run of the updater for the same application and version.
#pragma once

#include <string>

namespace brelvo {

// "installjournal.txt" in the updater's temporary folder of the application and version
// (%updatertemproot%): one line per journal entry, in the order added.
std::string InstallJournalPath();

// Appends the entries added since the last save to the file (a journal emptied since then starts
// it anew), so each backup is recorded before the change it undoes; the cost of a save does not
// grow with the journal. False when it can't be written.
bool SaveInstallJournal();

// Deletes the file: the installation ended whole, or has been rolled back.
void DiscardInstallJournal();

// When the file exists: rolls back what it records (newest entry first, as CRollback does, on a
// thread of its own, waiting for the end), then deletes it. True when a rollback ran. The update
// process calls it at its start, before anything else touches the application.
bool RollBackInterruptedInstallation();

}  // namespace brelvo
