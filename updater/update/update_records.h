// The records of the update description: one per FILE, INI item, registry item, section,
// shortcut and popup-menu item, and the action list of one event.
//
// Records are made once with all their values while the description is read, and are owned by
// the store (CUpdateInfo) or the event lists (CUpdateEvents). After reading only the needs-update
// flag of a file and the selected flag of a section change. Records carry no lock: the task
// sequence of the update process orders their writers and readers. Texts are UTF-8; paths in
// them use "\" or "/".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "updater/update/update_actions.h"

namespace brelvo {

// A list of owned actions with a fixed capacity.
class CActionList {
 public:
  explicit CActionList(int capacity) : capacity_(capacity) {}
  // Appends the action. False, and the action dropped, when the list is full.
  bool Add(std::unique_ptr<CAction> action);
  int GetActionCount() const { return static_cast<int>(actions_.size()); }
  // The action at the index (below the count).
  CAction& GetAction(int index) const { return *actions_.at(index); }
  // Deletes the actions after the first `count` (all with 0).
  void Truncate(int count);

 private:
  int capacity_;
  std::vector<std::unique_ptr<CAction>> actions_;
};

// The action list of one event, in the order of the description.
class CEventData : public CActionList {
 public:
  static constexpr int kMaxActions = 1024;
  CEventData() : CActionList(kMaxActions) {}
};

// One FILE of the update description with its actions.
class CFileData {
 public:
  static constexpr int kMaxActions = 1024;

  CFileData(std::string name, std::string location, std::string version, std::string date,
            std::string hash, std::string check_type, std::string section);

  const std::string& GetName() const { return name_; }
  // The local path that the version check examines.
  const std::string& GetLocation() const { return location_; }
  const std::string& GetVersion() const { return version_; }
  const std::string& GetDate() const { return date_; }
  const std::string& GetHash() const { return hash_; }
  // "version", "date", "datetime", "hash", or anything else (always updated).
  const std::string& GetCheckType() const { return check_type_; }
  const std::string& GetSection() const { return section_; }

  // Appends an action; false (action dropped) beyond kMaxActions.
  bool AddAction(std::unique_ptr<CAction> action) { return actions_.Add(std::move(action)); }
  CAction& GetAction(int index) const { return actions_.GetAction(index); }
  int GetActionCount() const { return actions_.GetActionCount(); }

  // True (the start) while the file is to be downloaded and installed.
  bool GetNeedsUpdate() const { return needs_update_; }
  void SetNeedsUpdate(bool needs_update) { needs_update_ = needs_update; }

 private:
  std::string name_;
  std::string location_;
  std::string version_;
  std::string date_;
  std::string hash_;
  std::string check_type_;
  std::string section_;
  CActionList actions_{kMaxActions};
  bool needs_update_ = true;
};

// One INI item: write KEY=VALUE into GROUP of the INI file at the location.
class CIniData {
 public:
  CIniData(std::string location, std::string group, std::string key, std::string value);
  const std::string& GetLocation() const { return location_; }
  const std::string& GetGroup() const { return group_; }
  const std::string& GetKey() const { return key_; }
  const std::string& GetValue() const { return value_; }

 private:
  std::string location_;
  std::string group_;
  std::string key_;
  std::string value_;
};

// One registry item: write the value of the type ("string", "binary" or "dword") at the registry
// path KEY (root name, sub-key and value name joined by "\").
class CRegistryData {
 public:
  CRegistryData(std::string type, std::string key, std::string value);
  const std::string& GetType() const { return type_; }
  const std::string& GetKey() const { return key_; }
  const std::string& GetValue() const { return value_; }

 private:
  std::string type_;
  std::string key_;
  std::string value_;
};

// One section of the release that the user may choose.
class CSectionData {
 public:
  CSectionData(std::string name, std::string title, std::string version, std::string description,
               std::string parent, std::string url, bool check, bool enabled);
  const std::string& GetName() const { return name_; }
  const std::string& GetTitle() const { return title_; }
  const std::string& GetVersion() const { return version_; }
  const std::string& GetDescription() const { return description_; }
  // The name of the holding section; empty for a section directly under SECTIONS.
  const std::string& GetParent() const { return parent_; }
  const std::string& GetUrl() const { return url_; }
  // Whether the section starts ticked.
  bool GetCheck() const { return check_; }
  // Whether the user may change the tick.
  bool GetEnabled() const { return enabled_; }
  // The user's choice; starts equal to the check value.
  bool GetSelected() const { return selected_; }
  void SetSelected(bool selected) { selected_ = selected; }

 private:
  std::string name_;
  std::string title_;
  std::string version_;
  std::string description_;
  std::string parent_;
  std::string url_;
  bool check_;
  bool enabled_;
  bool selected_;
};

// Windows show commands of a shortcut.
inline constexpr std::int32_t kShowNormal = 1;
inline constexpr std::int32_t kShowMaximized = 3;
inline constexpr std::int32_t kShowMinNoActive = 7;

// One shell link to write when the update finishes.
class CShortcutData {
 public:
  CShortcutData(std::string target_file, std::string parameters, std::string working_directory,
                std::string link_file, std::string icon_file, std::string description,
                std::int32_t show_mode, std::int32_t icon_index);
  const std::string& GetTargetFile() const { return target_file_; }
  const std::string& GetParameters() const { return parameters_; }
  const std::string& GetWorkingDirectory() const { return working_directory_; }
  const std::string& GetLinkFile() const { return link_file_; }
  const std::string& GetIconFile() const { return icon_file_; }
  const std::string& GetDescription() const { return description_; }
  // kShowNormal, kShowMaximized or kShowMinNoActive.
  std::int32_t GetShowMode() const { return show_mode_; }
  std::int32_t GetIconIndex() const { return icon_index_; }

 private:
  std::string target_file_;
  std::string parameters_;
  std::string working_directory_;
  std::string link_file_;
  std::string icon_file_;
  std::string description_;
  std::int32_t show_mode_;
  std::int32_t icon_index_;
};

// One item of the silent mode's popup menu.
struct CPopupMenuData {
  std::string text;
  std::string location;
  std::string parameters;
  // With credentials put in (it is a download location): never log or show it.
  std::string bitmap;
};

}  // namespace brelvo
