// The journal of a running installation, kept on disk while the installation runs, so that an
// installation that was cut off (the updater killed or the machine stopped) is rolled back by
// the next run of the updater for the same application and version.
#pragma once

#include <string>
#include <vector>

#include "platform/registry_store.h"

namespace brelvo {

// "installjournal.txt" in the updater's temporary folder of the application and version
// (%updatertemproot%): one line per journal entry, in the order added.
std::string InstallJournalPath();

// Appends the entries added since the last save to the file (a journal emptied since then starts
// it anew), so each backup is recorded before the change it undoes; the cost of a save does not
// grow with the journal. The lines are written, not yet flushed to the disk. False, with a log
// line, when they can't be written (the next save writes the file anew).
[[nodiscard]] bool SaveInstallJournal();

// Makes the lines saved so far and the backups they name durable: the journal file, its folder
// entry and the rollback folder's file system are flushed, once for all that was saved since
// the last call (nothing to do costs nothing). An installing step calls it before it changes
// anything that a backup guards, so a power cut at any moment leaves a journal that undoes every
// change on the disk. False, with a log line, when the flush fails, or when an entry of the
// journal has no line in the file (its save failed): the change it guards must not be made.
[[nodiscard]] bool SyncInstallJournal();

// Writes the whole journal anew beside the file, flushes it and renames it over the file, and
// flushes its folder: the journal that a rollback which could not put everything back keeps for
// the next run. False, with a log line, when it could not be kept.
[[nodiscard]] bool KeepInstallJournal();

// Makes every file that the installation or its rollback replaced durable, then deletes the
// journal file: the installation ended whole, or has been rolled back. False, with a log line,
// when the files could not be flushed or the journal not deleted: then the journal stays, and an
// installation must be rolled back (the installation is not whole on the disk). When only the
// flush of the removal fails, the journal is written again whole (KeepInstallJournal) and the
// result is false all the same: whether it is gone is not known, so nothing counts as done and
// the caller undoes what it records. Once the journal is gone, the backups of the settings file
// that it names are removed (that file holds passwords; nothing needs them any more). Does nothing
// (true) while the file is the record of an earlier installation that could not be rolled back
// whole (UnrecoveredFiles() not empty).
[[nodiscard]] bool DiscardInstallJournal();

// What RollBackInterruptedInstallation found.
enum class Recovery {
  kNone,        // no journal: the last installation ended whole or was rolled back
  kRolledBack,  // a cut-off installation was rolled back whole; the journal is gone
  kIncomplete,  // some paths could not be put back; the journal and the backups are kept
};

// For each saved journal of the application, this version's and those in the temporary folders
// of its other versions (the configured version may have changed since the cut-off), newest
// first: rolls back what it records (newest entry first, as CRollback does, on a thread of its
// own, waiting for the end), then deletes it once what it put back is on the disk (and then the
// backups of the settings file that it names), unless a path could not be put back (or the flush
// failed, or the journal could not be read whole or deleted, or the folder of the versions not be
// listed): then that file and the backups stay for the next run,
// every such path is logged and kept in UnrecoveredFiles(), no older journal is touched, and no
// new installation may start in this run.
// A journal is read whole: up to its end, its last line without a line end (cut off) or its first
// zero byte (written after the last flush); any line before that which is not understood keeps it.
// A restore is journalled here as an installation is, so a cut-off restore is undone the same way.
// Registry values are put back in `registry`. The start-up of every mode calls it before anything
// else touches the application.
[[nodiscard]] Recovery RollBackInterruptedInstallation(platform::RegistryStore& registry);

// The paths that this run's recovery could not put back (empty when there was nothing to recover
// or it succeeded). While there are any, the saved journal is an earlier installation's record.
const std::vector<std::string>& UnrecoveredFiles();

}  // namespace brelvo
