#include "updater/update/install_journal_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/backslash_escape.h"
#include "platform/replace_file.h"
#include "updater/core/log.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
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

// One line per entry: kind, first, second, then for registry entries with a record the value's
// type and whether it existed ("1" or "0"), each field escaped and the fields split by tabs. An
// entry for a file that the installation replaces or makes comes after a delete line for the
// temporary file that the new file is written to beside it (platform/replace_file.h): a
// rollback of an installation cut off while it wrote that file removes what was left of it.
// Only the file holds these lines; they are no part of the installation's own journal.
std::string EntryLine(const CJournalEntry& e) {
  std::string prefix;
  const std::string* target = e.kind == ROLLBACKACTION_COPY     ? &e.second
                              : e.kind == ROLLBACKACTION_DELETE ? &e.first
                                                                : nullptr;
  if (target != nullptr && !target->empty()) {
    prefix = std::to_string(ROLLBACKACTION_DELETE) + '\t' +
             platform::BackslashEscape(platform::ReplacementTempPath(ToNativePath(*target))) +
             "\t\n";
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

bool RollBackInterruptedInstallation() {
  std::string path = InstallJournalPath();
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) return false;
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
  if (!rollback.Start()) return false;
  rollback.Post(WMU_THREAD_ACTION, THREAD_START);
  rollback.Wait();
  DiscardInstallJournal();
  log.WriteLine("INTERRUPTED INSTALLATION ROLLED BACK");
  return true;
}

}  // namespace brelvo
