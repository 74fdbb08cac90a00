// The restore information "restoreinfo.xml": the application version that an update replaced,
// the installed sections of that moment and the journal of the update, from which the restore
// dialog later puts the earlier version back.
//
// The file is UTF-16LE with the mark FF FE, lines end with CR LF except the last:
//   <RESTOREINFO version="1.0">
//     <SECTIONS>
//       <SECTION name="core" version="1.0" />
//     </SECTIONS>
//     <ACTIONS>
//       <ACTION type="copy" old="..." new="..." />
//       <ACTION type="delete" location="..." />
//       <ACTION type="registry" key="..." value="..." />
//       <ACTION type="unregister" file="..." />
//     </ACTIONS>
//   </RESTOREINFO>
// Attribute values are escaped. A registry action recorded with the value's type and existence
// carries them as the further attributes valuetype="dword" existed="false", and a copy action the
// seal of its backup as size="12" sha256="<64 hex digits>" (a folder's with files="3" before
// them), which readers of the plain form pass over.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "updater/update/backup_seal.h"
#include "updater/update/restore_journal.h"

namespace brelvo {

// One restore action; its kind is a ROLLBACKACTION_ constant.
class CRestoreActionBase {
 public:
  explicit CRestoreActionBase(int kind) : kind_(kind) {}
  virtual ~CRestoreActionBase() = default;
  int GetKind() const { return kind_; }
  // The action's line of the file, four blanks in front, CR LF at the end.
  virtual std::string GetActionLine() const = 0;

 private:
  int kind_;
};

class CRestoreActionCopy : public CRestoreActionBase {
 public:
  CRestoreActionCopy(std::string old_path, std::string new_path,
                     std::optional<BackupSeal> seal = std::nullopt);
  // The saved copy, and where it belongs.
  const std::string& GetOld() const { return old_; }
  const std::string& GetNew() const { return new_; }
  // What the saved copy held when the restore information was made; none in the older form.
  const std::optional<BackupSeal>& GetSeal() const { return seal_; }
  std::string GetActionLine() const override;

 private:
  std::string old_;
  std::string new_;
  std::optional<BackupSeal> seal_;
};

class CRestoreActionDelete : public CRestoreActionBase {
 public:
  explicit CRestoreActionDelete(std::string location);
  const std::string& GetLocation() const { return location_; }
  std::string GetActionLine() const override;

 private:
  std::string location_;
};

class CRestoreActionRegistry : public CRestoreActionBase {
 public:
  CRestoreActionRegistry(std::string key, std::string value,
                         std::optional<RegistryPrior> prior = std::nullopt);
  // The registry path and the value text it held before.
  const std::string& GetKey() const { return key_; }
  const std::string& GetValue() const { return value_; }
  // The value's type and existence, when recorded.
  const std::optional<RegistryPrior>& GetPrior() const { return prior_; }
  std::string GetActionLine() const override;

 private:
  std::string key_;
  std::string value_;
  std::optional<RegistryPrior> prior_;
};

class CRestoreActionUnregister : public CRestoreActionBase {
 public:
  explicit CRestoreActionUnregister(std::string file);
  const std::string& GetFile() const { return file_; }
  std::string GetActionLine() const override;

 private:
  std::string file_;
};

struct CRestoreSection {
  std::string name;
  std::string version;
};

// The restore information. Process-wide; used by one thread at a time (the update process at
// the end of an update, or the restore dialog and then the restore task), no lock.
class CRestoreInfo {
 public:
  static constexpr int kMaxSections = 1024;
  // One action per journal entry of the largest installation.
  static constexpr int kMaxActions = CRestoreJournal::kMaxEntries;

  // The record, made empty on the first call.
  static CRestoreInfo& GetInstance();

  // "restoreinfo.xml" in the updater's temporary folder (%updatertemproot%).
  static std::string DefaultPath();

  // Fills the record for the update that is finishing: the configured application version,
  // the installed sections as they are now, one action per journal entry, each copy action with
  // the seal of its backup as it is now (a backup that cannot be read is logged and its action
  // kept without a seal). The backup of the settings file, which only the installation's own
  // rollback uses, is left out.
  void Build();

  // The whole file as text (UTF-8), as Write writes it after the byte-order mark.
  std::string GetText() const;
  // Writes the file, replacing an earlier one. False when it can't be created or written.
  bool Write(const std::string& path) const;
  // Clears the record and reads the file whole: the reason, and an empty record, when it cannot
  // be read, is empty, is no well-formed XML (a file cut short), holds no RESTOREINFO root or no
  // ACTIONS, holds more sections or actions than the capacities, or a copy action's seal is
  // damaged. Unknown action types (compared exactly) are passed over; a missing SECTIONS gives
  // an empty list.
  [[nodiscard]] std::expected<void, std::string> Read(const std::string& path);

  // Deletes the actions and empties both lists; the version stays.
  void Clear();
  // Clear and empty the version (a fresh record, for tests).
  void Reset();

  const std::string& GetVersion() const { return version_; }
  int GetSectionCount() const { return static_cast<int>(sections_.size()); }
  const CRestoreSection& GetSection(int index) const { return sections_.at(index); }
  int GetActionCount() const { return static_cast<int>(actions_.size()); }
  const CRestoreActionBase& GetAction(int index) const { return *actions_.at(index); }

  CRestoreInfo(const CRestoreInfo&) = delete;
  CRestoreInfo& operator=(const CRestoreInfo&) = delete;

 private:
  CRestoreInfo() = default;
  // Each false, with a log line, beyond the capacity.
  bool AddSection(std::string name, std::string version);
  bool AddAction(std::unique_ptr<CRestoreActionBase> action);
  std::expected<void, std::string> ReadWhole(const std::string& path);

  std::string version_;
  std::vector<CRestoreSection> sections_;
  std::vector<std::unique_ptr<CRestoreActionBase>> actions_;
};

}  // namespace brelvo
