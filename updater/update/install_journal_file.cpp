#include "updater/update/install_journal_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/backslash_escape.h"
#include "platform/replace_file.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/test_reset.h"
#include "updater/core/thread_messages.h"
#include "updater/update/restore_journal.h"
#include "updater/update/undo_task.h"

namespace brelvo {

namespace {

// The file as the installation writes it. The installation's backups run one at a time, on one
// thread, and the rollback after them; so no lock.
int saved_entries = 0;       // how many of the journal's entries the file holds
int journal_fd = -1;         // open from the first save to the discard
std::string journal_path;    // the file it is open on
bool unsynced = false;       // lines written since the last flush
bool folder_synced = false;  // the file's own entry in its folder is on the disk

void CloseJournal() {
  if (journal_fd >= 0) close(journal_fd);
  journal_fd = -1;
}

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
  if (target != nullptr && !target->empty()) {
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

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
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
  const CRestoreJournal& journal = CRestoreJournal::GetInstance();
  const int count = journal.GetEntryCount();
  // A journal that was emptied since the last save starts a new file.
  const bool fresh =
      saved_entries == 0 || count < saved_entries || journal_fd < 0 || path != journal_path;
  if (fresh) {
    saved_entries = 0;
    CloseJournal();
    journal_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    journal_path = path;
    folder_synced = false;
  }
  std::string text;
  for (int i = saved_entries; i < count; ++i) text += EntryLine(journal.GetEntry(i));
  // One write per save, before the change that the entry undoes: a killed updater leaves whole
  // lines, which outlive it in the page cache; SyncInstallJournal puts them on the disk.
  bool ok = journal_fd >= 0 && WriteAll(journal_fd, text);
  if (ok) {
    saved_entries = count;
    unsynced = unsynced || !text.empty();
  } else {
    CLog::GetInstance().WriteLine("CANNOT SAVE THE INSTALLATION JOURNAL " + path);
  }
  return ok;
}

bool SyncInstallJournal() {
  if (!unsynced) return true;
  std::string failed;
  if (journal_fd < 0 || fdatasync(journal_fd) != 0) failed = "the journal";
  if (failed.empty() && !folder_synced) {
    if (platform::SyncFolder(ToNativePath(CPaths::GetInstance().GetUpdaterTempRoot()))) {
      failed = "the journal's folder";
    }
    folder_synced = failed.empty();
  }
  // The backups, links or copies, are all in the rollback folder.
  if (failed.empty() &&
      platform::SyncFileSystemOf(ToNativePath(CPaths::GetInstance().GetRollbackFolder()))) {
    failed = "the backups";
  }
  if (!failed.empty()) {
    CLog::GetInstance().WriteLine("CANNOT PUT " + failed + " OF THE INSTALLATION ON THE DISK");
    return false;
  }
  unsynced = false;
  return true;
}

void DiscardInstallJournal() {
  if (!Unrecovered().empty()) return;  // an earlier installation's record: kept for the next run
  // The journal goes only once what it would undo is on the disk: before, a power cut could
  // leave a replaced file that never reached the disk and no journal to put the earlier back.
  if (std::error_code err = platform::SyncCommittedReplacements()) {
    CLog::GetInstance().WriteLine("CANNOT PUT THE INSTALLED FILES ON THE DISK: " + err.message());
  }
  CloseJournal();
  saved_entries = 0;
  unsynced = false;
  std::string path = InstallJournalPath();
  if (!path.empty() && unlink(path.c_str()) == 0) {
    platform::SyncFolder(ToNativePath(CPaths::GetInstance().GetUpdaterTempRoot()));
  }
}

namespace {

// The saved journals of the application's cut-off installations, newest first: this version's
// and those in the temporary folders of its other versions (the configured version may have
// changed since the cut-off, as when the station names a newer release).
std::vector<std::string> InterruptedJournals() {
  namespace fs = std::filesystem;
  const std::string own = InstallJournalPath();
  std::vector<std::pair<fs::file_time_type, std::string>> found;
  std::error_code ec;
  if (!own.empty() && fs::exists(own, ec)) found.emplace_back(fs::last_write_time(own, ec), own);
  const fs::path versions = fs::path(own).parent_path().parent_path();
  if (!own.empty()) {
    for (const auto& e : fs::directory_iterator(versions, ec)) {
      const fs::path journal = e.path() / fs::path(own).filename();
      if (journal == fs::path(own) || !fs::is_regular_file(journal, ec)) continue;
      found.emplace_back(fs::last_write_time(journal, ec), journal.string());
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> paths;
  for (auto& [time, path] : found) paths.push_back(std::move(path));
  return paths;
}

// Rolls back what the journal at `path` records and deletes it when every path was put back.
bool RecoverJournal(const std::string& path) {
  CLog& log = CLog::GetInstance();
  log.WriteLine("AN INSTALLATION WAS CUT OFF: ROLLING IT BACK FROM " + path);
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  CRestoreJournal& journal = CRestoreJournal::GetInstance();
  journal.DeleteEntries();
  // Only whole lines count: the last one may have been cut off with the machine.
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    if (!AddLine(journal, text.substr(start, end - start))) {
      log.WriteLine("  a line of the journal is not understood");
    }
    start = end + 1;
  }
  CRollback rollback(UndoItemsFromJournal(journal));
  journal.DeleteEntries();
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
  if (path == InstallJournalPath()) {
    DiscardInstallJournal();
  } else {
    // Like DiscardInstallJournal: what the journal undid is on the disk before it goes.
    if (std::error_code err = platform::SyncCommittedReplacements()) {
      log.WriteLine("CANNOT PUT THE RESTORED FILES ON THE DISK: " + err.message());
    }
    unlink(path.c_str());
  }
  log.WriteLine("INTERRUPTED INSTALLATION ROLLED BACK");
  return true;
}

}  // namespace

Recovery RollBackInterruptedInstallation() {
  Unrecovered().clear();
  const std::vector<std::string> journals = InterruptedJournals();
  for (const std::string& path : journals) {
    // An older one is undone only over a state that the newer one's rollback has put back.
    if (!RecoverJournal(path)) return Recovery::kIncomplete;
  }
  return journals.empty() ? Recovery::kNone : Recovery::kRolledBack;
}

const std::vector<std::string>& UnrecoveredFiles() { return Unrecovered(); }

}  // namespace brelvo
