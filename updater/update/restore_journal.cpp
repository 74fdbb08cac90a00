/*
 * Keeps the ordered list of undo steps and, beside it, hash sets of the paths those steps name.
 * Each Add method builds an entry and hands it to Append, the one place where list and sets grow,
 * so the two stay in step. The sets answer the duplicate checks and the Has lookups without
 * walking the list.
 */
#include "updater/update/restore_journal.h"

#include "updater/core/log.h"
#include "updater/core/test_reset.h"

namespace brelvo {

std::string_view RollbackActionName(int kind) {
  switch (kind) {
    case ROLLBACKACTION_COPY:
      return "ROLLBACKACTION_COPY";
    case ROLLBACKACTION_DELETE:
      return "ROLLBACKACTION_DELETE";
    case ROLLBACKACTION_REGISTRY:
      return "ROLLBACKACTION_REGISTRY";
    case ROLLBACKACTION_UNREGISTER:
      return "ROLLBACKACTION_UNREGISTER";
    default:
      return {};
  }
}

// Adds the slash just once: "/a/b" and "/a/b/" both give "/a/b/".
std::string MadeFolderEntry(const std::string& folder) {
  return folder.ends_with('/') ? folder : folder + '/';
}

// The size check keeps the root "/" from counting as a made folder.
bool IsMadeFolderEntry(std::string_view path) { return path.size() > 1 && path.ends_with('/'); }

RegistrySnapshot SnapshotOf(const std::string& value_before,
                            const std::optional<RegistryPrior>& prior) {
  RegistrySnapshot snapshot;
  snapshot.text = value_before;
  // Without a record the value counts as existing, so a rollback writes it back rather than
  // deleting it.
  snapshot.existed = prior ? prior->existed : true;
  if (prior) snapshot.type = prior->type;
  return snapshot;
}

CRestoreJournal& CRestoreJournal::GetInstance() {
  static CRestoreJournal journal;
  // The comma expression gives the static a value to initialise, so the reset is registered once,
  // however often this is called.
  static const bool registered = (RegisterResetForTests([] { journal.DeleteEntries(); }), true);
  (void)registered;
  return journal;
}

bool CRestoreJournal::Append(CJournalEntry entry) {
  if (entries_.size() >= static_cast<size_t>(kMaxEntries)) {
    CLog::GetInstance().WriteFormat("CRestoreJournal -> more than {} entries, {} {} not recorded",
                                    kMaxEntries, RollbackActionName(entry.kind), entry.first);
    return false;
  }
  // The sets copy their strings here, before the entry is moved into the list below.
  switch (entry.kind) {
    case ROLLBACKACTION_COPY:
      copy_targets_.insert(entry.second);
      backups_.insert(entry.first);
      break;
    case ROLLBACKACTION_DELETE:
      deleted_.insert(entry.first);
      break;
    case ROLLBACKACTION_REGISTRY:
      registry_paths_.insert(entry.first);
      break;
    default:
      break;
  }
  entries_.push_back(std::move(entry));
  return true;
}

// The sets must go with the list: a path left in copy_targets_ would make AddCopy refuse it in the
// next journal.
void CRestoreJournal::DeleteEntries() {
  entries_.clear();
  copy_targets_.clear();
  backups_.clear();
  deleted_.clear();
  registry_paths_.clear();
}

bool CRestoreJournal::AddCopy(const std::string& backup_path, const std::string& target_path) {
  // False means either a duplicate target or a full journal; only the latter is logged.
  return !copy_targets_.contains(target_path) &&
         Append({ROLLBACKACTION_COPY, backup_path, target_path, std::nullopt});
}

bool CRestoreJournal::AddDelete(const std::string& path) {
  return !deleted_.contains(path) && Append({ROLLBACKACTION_DELETE, path, "", std::nullopt});
}

bool CRestoreJournal::AddRegistry(const std::string& registry_path, const std::string& value_before,
                                  std::optional<RegistryPrior> prior) {
  return Append({ROLLBACKACTION_REGISTRY, registry_path, value_before, std::move(prior)});
}

bool CRestoreJournal::AddRegistry(const std::string& registry_path,
                                  const RegistrySnapshot& before) {
  return AddRegistry(registry_path, before.text, RegistryPrior{before.type, before.existed});
}

bool CRestoreJournal::AddUnregister(const std::string& file) {
  return Append({ROLLBACKACTION_UNREGISTER, file, "", std::nullopt});
}

bool CRestoreJournal::HasEntryFor(std::string_view path) const {
  return copy_targets_.contains(path) || deleted_.contains(path);
}

bool CRestoreJournal::HasRegistryEntry(std::string_view registry_path) const {
  return registry_paths_.contains(registry_path);
}

}  // namespace brelvo
