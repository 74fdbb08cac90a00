// The restore journal: what an installation changed and how to undo it, in the order the
// backups recorded it. The rollback works through it; the restore information saves it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "updater/update/registry_items.h"

namespace brelvo {

// Kinds of journal entries and restore actions.
inline constexpr int ROLLBACKACTION_COPY = 0;        // first: backup path, second: target path
inline constexpr int ROLLBACKACTION_DELETE = 1;      // first: path the installation creates
inline constexpr int ROLLBACKACTION_REGISTRY = 2;    // first: registry path, second: value before
inline constexpr int ROLLBACKACTION_UNREGISTER = 3;  // first: file the installation registers

// "ROLLBACKACTION_COPY" and the others; empty for any other kind.
std::string_view RollbackActionName(int kind);

// What a registry value was before the installation wrote it: its type ("string", "dword" or
// "binary") and whether it existed at all. A rollback deletes a value that did not exist and
// writes one that did back with its type.
struct RegistryPrior {
  std::string type;
  bool existed = true;
  bool operator==(const RegistryPrior&) const = default;
};

// The delete entry of a folder that the installation made: the folder's native path with a final
// "/". The rollback and the restore remove such a folder only when it is empty again, so that
// nothing put into it since is lost; a delete entry of any other form removes what is there.
std::string MadeFolderEntry(const std::string& folder);
bool IsMadeFolderEntry(std::string_view path);

// The value to put back for a registry entry's value text and recorded type: with no record, the
// text as an existing string value (the older form of the journal).
RegistrySnapshot SnapshotOf(const std::string& value_before,
                            const std::optional<RegistryPrior>& prior);

struct CJournalEntry {
  int kind = ROLLBACKACTION_COPY;
  std::string first;
  std::string second;  // empty for delete and unregister entries
  // Registry entries recorded with the value's type and existence; none for entries of the
  // older form (rolled back as a string value).
  std::optional<RegistryPrior> prior;
};

// A hash of texts that also takes views, for lookups without a copy.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The journal. Process-wide; no lock: entries are added by one backup at a time during the
// installation and read by the rollback or the finishing step after it stopped.
class CRestoreJournal {
 public:
  // Room for every file of the largest release and its other changes.
  static constexpr int kMaxEntries = 65536 * 4;

  // The journal, made empty on the first call.
  static CRestoreJournal& GetInstance();

  // Each Add returns whether an entry was added. A copy entry is added only when no copy entry
  // has the same target path, a delete entry only when no delete entry has the same path (exact
  // comparison): the first entry, the state before the installation, is kept. Registry and
  // unregister entries are always added. Beyond kMaxEntries nothing is added and a line is
  // logged.
  bool AddCopy(const std::string& backup_path, const std::string& target_path);
  bool AddDelete(const std::string& path);
  bool AddRegistry(const std::string& registry_path, const std::string& value_before,
                   std::optional<RegistryPrior> prior = std::nullopt);
  // The same with the value's text, type and existence from a snapshot.
  bool AddRegistry(const std::string& registry_path, const RegistrySnapshot& before);
  bool AddUnregister(const std::string& file);

  // Whether a copy entry targets the path or a delete entry names it (an earlier backup of the
  // same path in this installation).
  bool HasEntryFor(std::string_view path) const;
  // Whether a copy entry's backup lies at the path: it holds the state before the installation
  // of the file it belongs to, and is not to be written again.
  bool HasBackupAt(std::string_view backup_path) const { return backups_.contains(backup_path); }
  // Whether a delete entry names the path: nothing was there before the installation.
  bool HasDeleteEntry(std::string_view path) const { return deleted_.contains(path); }
  // Whether a registry entry names the registry path.
  bool HasRegistryEntry(std::string_view registry_path) const;

  int GetEntryCount() const { return static_cast<int>(entries_.size()); }
  // The entry at the index (below the count), in the order added.
  const CJournalEntry& GetEntry(int index) const { return entries_.at(index); }

  // Deletes all entries.
  void DeleteEntries();

  CRestoreJournal(const CRestoreJournal&) = delete;
  CRestoreJournal& operator=(const CRestoreJournal&) = delete;

 private:
  CRestoreJournal() = default;
  bool Append(CJournalEntry entry);

  std::vector<CJournalEntry> entries_;
  // The paths and registry paths that entries name, by kind, so that a lookup costs the same
  // for the last file of a large release as for the first.
  std::unordered_set<std::string, TextHash, std::equal_to<>> copy_targets_;
  std::unordered_set<std::string, TextHash, std::equal_to<>> backups_;
  std::unordered_set<std::string, TextHash, std::equal_to<>> deleted_;
  std::unordered_set<std::string, TextHash, std::equal_to<>> registry_paths_;
};

}  // namespace brelvo
