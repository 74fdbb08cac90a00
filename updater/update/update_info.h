// The store of the update description: everything read from it, the readers that fill it, and
// the queries of the update process, the tasks and the user interfaces.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/core/xml_cursor.h"
#include "updater/update/update_events.h"
#include "updater/update/update_records.h"

namespace brelvo {

// Close-application modes of GENERAL CLOSEAPPLICATION. Mode 1, not 0, leaves the running
// application alone.
inline constexpr std::int32_t CLOSEAPPLICATION_TRUE = 0;
inline constexpr std::int32_t CLOSEAPPLICATION_FALSE = 1;
inline constexpr std::int32_t CLOSEAPPLICATION_RESTART = 2;
inline constexpr std::int32_t CLOSEAPPLICATION_RESTARTSYSTEM = 3;
inline constexpr std::int32_t CLOSEAPPLICATION_RESTARTSYSTEMAPP = 4;
inline constexpr std::int32_t CLOSEAPPLICATION_USER = 5;

// A CONSTANT: its name with "%" on both sides and its expanded value.
struct CConstant {
  std::string name;
  std::string value;
};

// A FEATURE of the check page.
struct CFeature {
  std::string text;
  std::string link;
};

// The store. Process-wide and without a lock: the version check task parses into it (and the
// self-update check adds to it) before it reports completion; afterwards the update process, the
// later tasks and the user interfaces read it, and only the needs-update and selected flags of
// the records and the create-shortcuts choice change. Indexes passed to the Get...(index)
// queries must be below the matching count.
class CUpdateInfo {
 public:
  // Table sizes. A description with more entries than a table holds is refused whole (one
  // "UPDATEFILE PARSE ERROR: " line); only the features reader stops reading at its size.
  static constexpr int kMaxConstants = 1024;
  static constexpr int kMaxSections = 1024;
  // A release may carry many thousand files: far more than the other tables.
  static constexpr int kMaxFiles = 65536;
  static constexpr int kMaxIniItems = 1024;
  static constexpr int kMaxRegistryItems = 1024;
  static constexpr int kMaxFeatures = 5;
  static constexpr int kMaxPopupItems = 10;
  static constexpr int kMaxShortcuts = 1024;
  static constexpr int kMaxRollbackExcludes = 128;
  // Sections nested deeper are not read.
  static constexpr int kMaxSectionDepth = 32;

  // The store, made with the initial values on the first call.
  static CUpdateInfo& GetInstance();

  // ---- Reading (update_info_parse.cpp and the files beside it) ----

  // Loads the description file (plain or enciphered) and reads it into the store, logging
  // "Start parsing <name>" and "<name> succesfully parsed" or "<name> NOT succesfully parsed".
  // False when the file is unreadable, not deciphered, not well-formed XML, or lacks a required
  // element; exactly one "UPDATEFILE PARSE ERROR: " line says why, and the store and the event
  // lists are left as they were before the call.
  bool ParseUpdateFile(const std::string& path);

  // Sets the document to the description text of the file: deciphered after "enc", else the
  // file's text as LoadPlainText reads it. An unreadable or undecipherable file gives an empty
  // document. Returns whether the text was well-formed XML.
  static bool LoadUpdateFile(const std::string& path, CXmlCursor& doc);

  // The file's text as UTF-8: UTF-16LE after FF FE, UTF-8 (with or without its mark), else the
  // ANSI code page; up to the first zero character; empty when the file can't be read.
  static std::string LoadPlainText(const std::string& path);

  // Reads the document's UPDATEINFO root into the store, node by node in the fixed order
  // CONSTANTS, HTMLMESSAGE, GENERAL (required), FEATURES, FILES, INI, REGISTRY, EVENTS,
  // POPUPMENU, SHORTCUTS, SECTIONS. On failure nothing that this call read is kept.
  bool ParseUpdateInfo(CXmlCursor& doc);

  // The location that an update selector file names for the installed version: LOCATION of
  // the file's first UPDATEINFO/SEQUENCE when the configured application version is lower than
  // its MINIMUMVERSION; empty otherwise, and for a file that is no selector (update_selector.cpp).
  std::string ReadUpdateSelector(const std::string& path) const;

  // With GENERAL SELFUPDATE on, reads "selfupdate.xml" at the path and, when it names a newer
  // updater and where to get it, adds the file "Updater" (download into %updatertemproot%, copy
  // to %ostemproot%<updater name>, the copy checked against the description's digest when it
  // gives one) and appends to EVENT_ONCLOSE the copier's run action, ready only once that copy
  // has succeeded (self_update.cpp).
  void CheckSelfUpdate(const std::string& path);

  // The description's constants put in (in their order), then the path variables.
  std::string ExpandText(std::string_view text) const;
  // Every occurrence of each constant's name replaced by its value, in the order of definition.
  std::string ApplyConstants(std::string_view text) const;

  // ---- General values ----

  // GENERAL VERSION.
  std::string GetVersion() const { return general_.new_version; }
  // GENERAL LICENSE; empty: no licence step.
  std::string GetLicense() const { return general_.license; }
  // HTMLMESSAGE URL; empty: no HTML message step.
  std::string GetHtmlMessageUrl() const { return general_.html_message_url; }
  std::int32_t GetHtmlMessageTime() const { return general_.html_message_time; }
  // One of CLOSEAPPLICATION_TRUE ... CLOSEAPPLICATION_USER; CLOSEAPPLICATION_FALSE by default.
  std::int32_t GetCloseApplication() const { return general_.close_application; }
  bool GetCheckSeparately() const { return general_.check_separately; }
  bool GetEnableRollback() const { return general_.enable_rollback; }
  bool GetShowErrors() const { return general_.show_errors; }
  bool GetSelfUpdate() const { return general_.self_update; }
  bool GetResumeDownloads() const { return general_.resume_downloads; }
  bool GetForceUpdate() const { return general_.force_update; }
  // SHORTCUTS askuser; true until a description with SHORTCUTS says otherwise.
  bool GetShortcutsAskUser() const { return general_.shortcuts_ask_user; }
  // The finish page's choice; true until it is set.
  bool GetCreateShortcuts() const { return general_.create_shortcuts; }
  void SetCreateShortcuts(bool create) { general_.create_shortcuts = create; }

  // The ROLLBACKEXCLUDEEXT entries (lower case, at most four characters each).
  const std::vector<std::string>& GetRollbackExcludes() const { return general_.rollback_excludes; }
  // True when the path's extension (after the last "."; "\" and "/" are separators) is not
  // empty and equals an entry, with or without a leading "." on either side; letter case counts
  // (the entries are lower case).
  bool IsRollbackExcluded(std::string_view path) const;

  // ---- Lists ----

  int GetConstantCount() const { return static_cast<int>(constants_.size()); }
  const CConstant& GetConstant(int index) const { return constants_.at(index); }
  int GetFeatureCount() const { return static_cast<int>(features_.size()); }
  CFeature GetFeature(int index) const { return features_.at(index); }
  // FILES entries, then the popup bitmaps entry, then the self-update entry.
  int GetFileCount() const { return static_cast<int>(files_.size()); }
  CFileData& GetFile(int index) const { return *files_.at(index); }
  int GetIniCount() const { return static_cast<int>(ini_items_.size()); }
  const CIniData& GetIniItem(int index) const { return *ini_items_.at(index); }
  int GetRegistryCount() const { return static_cast<int>(registry_items_.size()); }
  const CRegistryData& GetRegistryItem(int index) const { return *registry_items_.at(index); }
  // All sections, nested ones included: a section, the sections inside it, its next sibling.
  int GetSectionCount() const { return static_cast<int>(sections_.size()); }
  CSectionData& GetSection(int index) const { return *sections_.at(index); }
  int GetPopupMenuItemCount() const { return static_cast<int>(popup_items_.size()); }
  const CPopupMenuData& GetPopupMenuItem(int index) const { return *popup_items_.at(index); }
  int GetShortcutCount() const { return static_cast<int>(shortcuts_.size()); }
  const CShortcutData& GetShortcut(int index) const { return *shortcuts_.at(index); }

  // Appends a file entry; false (logged, entry dropped) when kMaxFiles are held.
  bool AddFile(std::unique_ptr<CFileData> file);

  // Deletes every record and empties the lists; the general values stay.
  void Clear();
  // Clear, and every general value back to its initial value (a fresh store, for tests).
  void Reset();

  CUpdateInfo(const CUpdateInfo&) = delete;
  CUpdateInfo& operator=(const CUpdateInfo&) = delete;

 private:
  struct General {
    std::string html_message_url;
    std::int32_t html_message_time = 0;
    std::string new_version;
    std::string license;
    std::int32_t close_application = CLOSEAPPLICATION_FALSE;
    bool check_separately = false;
    bool enable_rollback = false;
    std::vector<std::string> rollback_excludes;
    bool show_errors = true;
    bool self_update = true;
    bool resume_downloads = true;
    bool force_update = false;
    bool shortcuts_ask_user = true;
    bool create_shortcuts = true;
  };

  // What the store and the event lists held before a parse, to undo a failed one.
  struct Mark {
    General general;
    size_t constants, sections, files, ini_items, registry_items, features, popup_items, shortcuts;
    std::array<int, kEventCount> events;
  };

  CUpdateInfo() = default;

  Mark TakeMark() const;
  void RestoreMark(const Mark& mark);
  bool ParseNodes(CXmlCursor& doc);

  bool ParseConstants(CXmlCursor& doc);
  bool ParseHtmlMessage(CXmlCursor& doc);
  bool ParseGeneral(CXmlCursor& doc);
  bool ParseFeatures(CXmlCursor& doc);
  bool ParsePopupMenu(CXmlCursor& doc);
  void WriteGeneralLog() const;
  void WriteSectionsLog() const;

  bool ParseFiles(CXmlCursor& doc);
  bool ParseActionDownload(CXmlCursor& doc, CFileData& file);
  bool ParseActionCopy(CXmlCursor& doc, CFileData& file);
  bool ParseActionDelete(CXmlCursor& doc, CFileData& file);
  bool ParseActionRun(CXmlCursor& doc, CFileData& file);
  bool ParseActionUnzip(CXmlCursor& doc, CFileData& file);
  bool ParseActionSetFileAttr(CXmlCursor& doc, CFileData& file);
  bool ParseActionRegister(CXmlCursor& doc, CFileData& file);
  bool ParseIni(CXmlCursor& doc);
  void WriteFilesLog() const;

  bool ParseRegistry(CXmlCursor& doc);
  bool ParseSections(CXmlCursor& doc, const std::string& parent, int depth = 0);
  bool ParseShortcuts(CXmlCursor& doc);

  // The expanded text of the first child of that name after a rewind; none when it is missing.
  std::optional<std::string> ExpandedChild(CXmlCursor& doc, std::string_view name) const;
  // The same, and the parse error logged when the child is missing.
  std::optional<std::string> RequiredChild(CXmlCursor& doc, std::string_view name,
                                           std::string_view error) const;
  // Adds the action to the file; false, with the parse error logged, when the file holds as many
  // actions as it can.
  static bool AddFileAction(CFileData& file, std::unique_ptr<CAction> action);
  // AddFile for the readers: false, with the parse error logged, when the file list is full.
  // With a self-update asked for, the last place is kept for the entry that the self-update
  // check adds after the parse, so that entry is never dropped.
  bool AddParsedFile(std::unique_ptr<CFileData> file);
  // With rollback: whether the restore journal has room for an entry for every backup that the
  // installation of all files and items would make (one per path that a copy, delete, unzip or
  // INI item changes, per registry value, per registration, and the self-update's copy); false,
  // with the parse error logged, when it has not. An unzip counts as its destination alone: the
  // entries of its archive are recorded at installation.
  bool BackupsFitTheJournal() const;

  General general_;
  std::vector<CConstant> constants_;
  std::vector<std::unique_ptr<CSectionData>> sections_;
  std::vector<std::unique_ptr<CFileData>> files_;
  std::vector<std::unique_ptr<CIniData>> ini_items_;
  std::vector<std::unique_ptr<CRegistryData>> registry_items_;
  std::vector<CFeature> features_;
  std::vector<std::unique_ptr<CPopupMenuData>> popup_items_;
  std::vector<std::unique_ptr<CShortcutData>> shortcuts_;
};

}  // namespace brelvo
