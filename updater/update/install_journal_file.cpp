#include "updater/update/install_journal_file.h"

#include <algorithm>
#include <expected>
#include <filesystem>
#include <vector>

#include "platform/backslash_escape.h"
#include "platform/file_system.h"
#include "platform/replace_file.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/run_state.h"
#include "updater/core/test_reset.h"
#include "updater/core/thread_messages.h"
#include "updater/update/restore_journal.h"
#include "updater/update/undo_task.h"

namespace brelvo {

namespace {

// The file as the installation writes it. The installation's backups run one at a time, on one
// thread, and the rollback after them; so no lock.
int saved_entries = 0;        // how many of the journal's entries the file holds
platform::File journal_file;  // open from the first save to the discard
std::string journal_path;     // the file it is open on
bool unsynced = false;        // lines written since the last flush
bool folder_synced = false;   // the file's own entry in its folder is on the disk
bool broken = false;          // a write failed: the file may end in half a line

// The file is only read back by a recovery: what a close reports changes nothing of it.
void CloseJournal() { journal_file = platform::File(); }

std::string TempRoot() { return ToNativePath(CPaths::GetInstance().GetUpdaterTempRoot()); }

// The paths the recovery at the start of this run could not put back; written and read on the
// update process's thread and its tasks, one at a time.
std::vector<std::string>& Unrecovered() {
  static std::vector<std::string> paths;
  static const bool registered = (RegisterResetForTests([] { paths.clear(); }), true);
  (void)registered;
  return paths;
}

// One line per entry: kind, first, second, then for registry entries with a record the value's
// type and whether it existed ("1" or "0"), each field escaped and the fields split by tabs. An
// entry for a file that the installation replaces or makes comes after delete lines for the
// temporary names beside it that the new file is written to or linked at before its rename
// (platform/replace_file.h): a rollback of an installation cut off there removes what was left.
// Only those exact names of the files the journal names are removed, never another file. Only
// the file holds these lines; they are no part of the installation's own journal.
std::string EntryLine(const CJournalEntry& e) {
  std::string prefix;
  const std::string* target = e.kind == ROLLBACKACTION_COPY     ? &e.second
                              : e.kind == ROLLBACKACTION_DELETE ? &e.first
                                                                : nullptr;
  if (target != nullptr && !target->empty() && !IsMadeFolderEntry(*target)) {
    const std::string native = ToNativePath(*target);
    for (const std::string& temp : platform::ReplacementLeftovers(native)) {
      prefix +=
          std::to_string(ROLLBACKACTION_DELETE) + '\t' + platform::BackslashEscape(temp) + "\t\n";
    }
  }
  std::string line = std::to_string(e.kind) + '\t' + platform::BackslashEscape(e.first) + '\t' +
                     platform::BackslashEscape(e.second);
  if (e.prior)
    line += '\t' + platform::BackslashEscape(e.prior->type) + '\t' + (e.prior->existed ? "1" : "0");
  return prefix + line + '\n';
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == '\t') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  for (auto& f : out) f = platform::BackslashUnescape(f);
  return out;
}

// Adds the entry of one line to the journal; false for a line of no known form.
bool AddLine(CRestoreJournal& journal, const std::string& line) {
  std::vector<std::string> f = Fields(line);
  if (f.size() != 3 && f.size() != 5) return false;
  if (f[0] == std::to_string(ROLLBACKACTION_COPY)) return journal.AddCopy(f[1], f[2]), true;
  if (f[0] == std::to_string(ROLLBACKACTION_DELETE)) return journal.AddDelete(f[1]), true;
  if (f[0] == std::to_string(ROLLBACKACTION_UNREGISTER)) return journal.AddUnregister(f[1]), true;
  if (f[0] == std::to_string(ROLLBACKACTION_REGISTRY)) {
    std::optional<RegistryPrior> prior;
    if (f.size() == 5) prior = RegistryPrior{f[3], f[4] == "1"};
    journal.AddRegistry(f[1], f[2], prior);
    return true;
  }
  return false;
}

// The backups of the settings file in use that copy entries name: the settings file holds the
// connection passwords, so no copy of it outlives the journal that needs it.
std::vector<std::string> SettingsBackups(const CRestoreJournal& journal) {
  const std::string settings = ToNativePath(CRunState::GetInstance().GetSettingsFile());
  std::vector<std::string> backups;
  if (settings.empty()) return backups;
  for (int i = 0; i < journal.GetEntryCount(); ++i) {
    const CJournalEntry& e = journal.GetEntry(i);
    if (e.kind == ROLLBACKACTION_COPY && ToNativePath(e.second) == settings) {
      backups.push_back(ToNativePath(e.first));
    }
  }
  return backups;
}

// Removes them; what fails is logged (the journal is gone: nothing needs them any more). The
// removal reaches the disk with the file system's next flush: the journal is committed, and
// nothing may fail after it.
void RemoveSettingsBackups(const std::vector<std::string>& backups) {
  for (const std::string& backup : backups) {
    std::error_code err = platform::RemoveFile(backup);
    if (err && err != std::errc::no_such_file_or_directory) {
      CLog::GetInstance().WriteLine("CANNOT REMOVE THE BACKUP OF THE SETTINGS FILE " + backup +
                                    ": " + err.message());
    }
  }
}

// The lines of the journal's entries from `first` on.
std::string LinesFrom(int first) {
  const CRestoreJournal& entries = CRestoreJournal::GetInstance();
  std::string text;
  for (int i = first; i < entries.GetEntryCount(); ++i) text += EntryLine(entries.GetEntry(i));
  return text;
}

}  // namespace

std::string InstallJournalPath() {
  std::string root = CPaths::GetInstance().GetUpdaterTempRoot();
  if (root.empty()) return "";
  return ToNativePath(root + "installjournal.txt");
}

bool SaveInstallJournal() {
  std::string path = InstallJournalPath();
  if (path.empty()) return false;
  // After a failed write the file is made anew beside and renamed over it: emptying it would
  // leave, until it is written again, no record of the changes that its lines undo.
  if (broken && path == journal_path) {
    if (!KeepInstallJournal()) return false;
    broken = false;
    return true;
  }
  const int count = CRestoreJournal::GetInstance().GetEntryCount();
  // A journal that was emptied since the last save starts a new file.
  const bool fresh =
      saved_entries == 0 || count < saved_entries || !journal_file.IsOpen() || path != journal_path;
  std::error_code err;
  if (fresh) {
    saved_entries = 0;
    CloseJournal();
    auto opened = platform::File::Open(path, platform::OpenMode::kAppendTruncated, 0600);
    if (opened) {
      journal_file = std::move(*opened);
    } else {
      err = opened.error();
    }
    journal_path = path;
    folder_synced = false;
  }
  const std::string text = LinesFrom(saved_entries);
  // One write per save, before the change that the entry undoes: a killed updater leaves whole
  // lines, which outlive it in the page cache; SyncInstallJournal puts them on the disk.
  if (!err) err = journal_file.Write(text);
  if (err) {
    CLog::GetInstance().WriteLine("CANNOT SAVE THE INSTALLATION JOURNAL " + path + ": " +
                                  err.message());
    broken = !fresh || saved_entries > 0;
    return false;
  }
  saved_entries = count;
  unsynced = unsynced || !text.empty();
  return true;
}

bool SyncInstallJournal() {
  // An entry whose line is not in the file records a backup that no recovery would find: what it
  // guards must not change.
  if (broken || CRestoreJournal::GetInstance().GetEntryCount() > saved_entries) {
    CLog::GetInstance().WriteLine(
        "THE INSTALLATION JOURNAL IS NOT WRITTEN WHOLE: nothing more is changed");
    return false;
  }
  if (!unsynced) return true;
  std::string failed;
  // The backups, links or copies, are all in the rollback folder. They reach the disk first: a
  // line on the disk whose backup is not would have the recovery put back what a cut left of the
  // backup (nothing, or zeros) over the file it guards, which the cut left as it was.
  std::error_code err =
      platform::SyncFileSystemOf(ToNativePath(CPaths::GetInstance().GetRollbackFolder()));
  if (err) failed = "the backups";
  if (failed.empty()) {
    err = journal_file.IsOpen() ? journal_file.SyncData()
                                : std::error_code(EBADF, std::generic_category());
    if (err) failed = "the journal";
  }
  if (failed.empty() && !folder_synced) {
    if ((err = platform::SyncFolder(TempRoot()))) failed = "the journal's folder";
    folder_synced = failed.empty();
  }
  if (!failed.empty()) {
    CLog::GetInstance().WriteLine("CANNOT PUT " + failed +
                                  " OF THE INSTALLATION ON THE DISK: " + err.message());
    return false;
  }
  unsynced = false;
  return true;
}

bool KeepInstallJournal() {
  const std::string path = InstallJournalPath();
  if (path.empty()) return false;
  std::error_code err = platform::ReplaceFileContents(path, LinesFrom(0), 0600, true);
  if (!err) err = platform::SyncFolder(TempRoot());
  if (err) {
    CLog::GetInstance().WriteLine("CANNOT KEEP THE INSTALLATION JOURNAL " + path + ": " +
                                  err.message());
    return false;
  }
  CloseJournal();
  // Later lines go after these.
  if (auto opened = platform::File::Open(path, platform::OpenMode::kAppend)) {
    journal_file = std::move(*opened);
  }
  journal_path = path;
  saved_entries = CRestoreJournal::GetInstance().GetEntryCount();
  unsynced = false;
  folder_synced = true;
  return true;
}

bool DiscardInstallJournal() {
  if (!Unrecovered().empty())
    return true;  // an earlier installation's record: kept for the next run
  CLog& log = CLog::GetInstance();
  // The journal goes only once what it would undo is on the disk: before, a power cut could
  // leave a replaced file that never reached the disk and no journal to put the earlier back.
  if (std::error_code err = platform::SyncCommittedReplacements()) {
    log.WriteLine("CANNOT PUT THE INSTALLED FILES ON THE DISK: " + err.message() +
                  "; the installation journal stays");
    return false;
  }
  CloseJournal();
  saved_entries = 0;
  unsynced = false;
  broken = false;
  const std::string path = InstallJournalPath();
  if (path.empty()) return true;
  if (std::error_code err = platform::RemoveFile(path);
      err && err != std::errc::no_such_file_or_directory) {
    log.WriteLine("CANNOT DELETE THE INSTALLATION JOURNAL " + path + ": " + err.message());
    return false;
  }
  // Whether the journal is gone on the disk is not known when the flush of its removal fails:
  // the journal is written again whole, and the caller undoes what it records (a rollback that a
  // cut stops is then taken up by the next start's recovery).
  if (std::error_code err = platform::SyncFolder(TempRoot())) {
    log.WriteLine("CANNOT PUT THE REMOVAL OF THE INSTALLATION JOURNAL ON THE DISK: " +
                  err.message() + "; the journal is written again");
    (void)KeepInstallJournal();
    return false;
  }
  RemoveSettingsBackups(SettingsBackups(CRestoreJournal::GetInstance()));
  return true;
}

namespace {

// The saved journals of the application's cut-off installations, newest first: this version's
// and those in the temporary folders of its other versions (the configured version may have
// changed since the cut-off, as when the station names a newer release).
std::expected<std::vector<std::string>, std::string> InterruptedJournals() {
  namespace fs = std::filesystem;
  const std::string own = InstallJournalPath();
  if (own.empty()) return std::vector<std::string>{};
  std::vector<std::pair<timespec, std::string>> found;
  if (platform::FileInfo info = platform::InfoOf(own); info.Exists()) {
    found.emplace_back(info.modified, own);
  }
  const std::string name = fs::path(own).filename().string();
  const std::string versions = fs::path(own).parent_path().parent_path().string();
  auto entries = platform::ListFolder(versions);
  if (!entries) {
    // Another version's journal could be there: nothing may start over it unseen.
    if (entries.error() != std::errc::no_such_file_or_directory) return std::unexpected(versions);
    entries = std::vector<platform::FolderEntry>{};
  }
  for (const platform::FolderEntry& e : *entries) {
    const std::string other = versions + "/" + e.name + "/" + name;
    if (other == own) continue;
    platform::FileInfo info = platform::InfoOf(other);
    if (!info.IsRegular()) continue;
    found.emplace_back(info.modified, other);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec > b.first.tv_sec
                                            : a.first.tv_nsec > b.first.tv_nsec;
  });
  std::vector<std::string> paths;
  for (auto& [time, path] : found) paths.push_back(std::move(path));
  return paths;
}

// Rolls back what the journal at `path` records and deletes it when every path was put back and
// is on the disk; otherwise the journal stays, named in UnrecoveredFiles.
bool RecoverJournal(platform::RegistryStore& registry, const std::string& path) {
  CLog& log = CLog::GetInstance();
  log.WriteLine("AN INSTALLATION WAS CUT OFF: ROLLING IT BACK FROM " + path);
  auto read = platform::ReadFileBytes(path);
  if (!read) {
    Unrecovered().push_back(path);
    log.WriteLine("INTERRUPTED INSTALLATION NOT ROLLED BACK: its journal cannot be read: " +
                  read.error().message());
    return false;
  }
  // Only whole lines count: the last one may have been cut off with the machine, and what was
  // written after the last flush may read as zero bytes. Lines up to there are flushed and
  // guard changes that may have been made: one that is not understood keeps the journal.
  std::string_view text = *read;
  text = text.substr(0, text.find('\0'));
  CRestoreJournal& entries = CRestoreJournal::GetInstance();
  entries.DeleteEntries();
  size_t start = 0;
  int line = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    ++line;
    if (!AddLine(entries, std::string(text.substr(start, end - start)))) {
      entries.DeleteEntries();
      Unrecovered().push_back(path);
      log.WriteLine("INTERRUPTED INSTALLATION NOT ROLLED BACK: line " + std::to_string(line) +
                    " of its journal is not understood, so the journal cannot be read whole; the "
                    "journal and the backups are kept");
      return false;
    }
    start = end + 1;
  }
  const std::vector<std::string> settings_backups = SettingsBackups(entries);
  CRollback rollback(registry, UndoItemsFromJournal(entries));
  entries.DeleteEntries();
  if (!rollback.Start()) {
    Unrecovered().push_back(path);
    log.WriteLine("INTERRUPTED INSTALLATION NOT ROLLED BACK: no thread for the rollback");
    return false;
  }
  rollback.Post(WMU_THREAD_ACTION, THREAD_START);
  rollback.Wait();
  if (!rollback.NotRestored().empty()) {
    Unrecovered() = rollback.NotRestored();
    log.WriteLine(
        "INTERRUPTED INSTALLATION NOT ROLLED BACK WHOLE: " + std::to_string(Unrecovered().size()) +
        " path(s) not restored; the journal and the backups are kept for the next run");
    return false;
  }
  bool discarded = true;
  if (path == InstallJournalPath()) {
    discarded = DiscardInstallJournal();
  } else if (std::error_code err = platform::SyncCommittedReplacements()) {
    // Like DiscardInstallJournal: what the journal undid is on the disk before it goes.
    log.WriteLine("CANNOT PUT THE RESTORED FILES ON THE DISK: " + err.message());
    discarded = false;
  } else if ((err = platform::RemoveFile(path)) && err != std::errc::no_such_file_or_directory) {
    log.WriteLine("CANNOT DELETE THE INSTALLATION JOURNAL " + path + ": " + err.message());
    discarded = false;
  } else if ((err = platform::SyncFolder(platform::FolderOfPath(path)))) {
    log.WriteLine("CANNOT PUT THE REMOVAL OF THE INSTALLATION JOURNAL ON THE DISK: " +
                  err.message());
  }
  if (!discarded) {
    Unrecovered().push_back(path);
    log.WriteLine("INTERRUPTED INSTALLATION ROLLED BACK, NOT YET ON THE DISK: the journal " + path +
                  " is kept for the next run");
    return false;
  }
  RemoveSettingsBackups(settings_backups);
  log.WriteLine("INTERRUPTED INSTALLATION ROLLED BACK");
  return true;
}

}  // namespace

Recovery RollBackInterruptedInstallation(platform::RegistryStore& registry) {
  Unrecovered().clear();
  auto listed = InterruptedJournals();
  if (!listed) {
    Unrecovered().push_back(listed.error());
    CLog::GetInstance().WriteLine("THE JOURNALS OF CUT-OFF INSTALLATIONS CANNOT BE LOOKED FOR IN " +
                                  listed.error());
    return Recovery::kIncomplete;
  }
  const std::vector<std::string>& journals = *listed;
  for (const std::string& path : journals) {
    // An older one is undone only over a state that the newer one's rollback has put back.
    if (!RecoverJournal(registry, path)) return Recovery::kIncomplete;
  }
  return journals.empty() ? Recovery::kNone : Recovery::kRolledBack;
}

const std::vector<std::string>& UnrecoveredFiles() { return Unrecovered(); }

}  // namespace brelvo
