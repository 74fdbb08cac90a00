/*
 * Builds the records of the update description and keeps the bounded action lists. The
 * constructors take their texts by value and move them into the members, so a record owns its
 * strings and a caller can hand over temporaries without another copy. Nothing is checked here:
 * texts and numbers are stored as given.
 */
#include "updater/update/update_records.h"

namespace brelvo {

// Takes ownership in either case: a refused action is destroyed with the parameter, so the caller
// can't retry with it. A null action is refused as well, which lets GetAction dereference its
// entry without a check.
bool CActionList::Add(std::unique_ptr<CAction> action) {
  if (!action || GetActionCount() >= capacity_) return false;
  actions_.push_back(std::move(action));
  return true;
}

// A count that is negative or not below the current one changes nothing, so the list never grows
// null entries. With 5 actions, Truncate(2) deletes those at indexes 2 to 4.
void CActionList::Truncate(int count) {
  if (count >= 0 && count < GetActionCount()) actions_.resize(static_cast<size_t>(count));
}

CFileData::CFileData(std::string name, std::string location, std::string version, std::string date,
                     std::string hash, std::string check_type, std::string section)
    : name_(std::move(name)),
      location_(std::move(location)),
      version_(std::move(version)),
      date_(std::move(date)),
      hash_(std::move(hash)),
      check_type_(std::move(check_type)),
      section_(std::move(section)) {}

CIniData::CIniData(std::string location, std::string group, std::string key, std::string value)
    : location_(std::move(location)),
      group_(std::move(group)),
      key_(std::move(key)),
      value_(std::move(value)) {}

CRegistryData::CRegistryData(std::string type, std::string key, std::string value)
    : type_(std::move(type)), key_(std::move(key)), value_(std::move(value)) {}

// The selection starts from the check value, so a section the user never touches keeps the
// description's choice.
CSectionData::CSectionData(std::string name, std::string title, std::string version,
                           std::string description, std::string parent, std::string url, bool check,
                           bool enabled)
    : name_(std::move(name)),
      title_(std::move(title)),
      version_(std::move(version)),
      description_(std::move(description)),
      parent_(std::move(parent)),
      url_(std::move(url)),
      check_(check),
      enabled_(enabled),
      selected_(check) {}

CShortcutData::CShortcutData(std::string target_file, std::string parameters,
                             std::string working_directory, std::string link_file,
                             std::string icon_file, std::string description, std::int32_t show_mode,
                             std::int32_t icon_index)
    : target_file_(std::move(target_file)),
      parameters_(std::move(parameters)),
      working_directory_(std::move(working_directory)),
      link_file_(std::move(link_file)),
      icon_file_(std::move(icon_file)),
      description_(std::move(description)),
      show_mode_(show_mode),
      icon_index_(icon_index) {}

}  // namespace brelvo
