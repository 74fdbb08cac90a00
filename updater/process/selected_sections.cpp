// The user's choice of sections decides which files are installed.
#include <string>
#include <vector>

#include "updater/core/log.h"
#include "updater/process/update_process.h"
#include "updater/update/installed_sections.h"
#include "updater/update/update_info.h"

namespace brelvo {

namespace {

// Selected sections beyond this count are left out of the list, so their files are marked as not
// needing an update.
constexpr std::size_t kMaxSelectedSections = 1024;

}  // namespace

// Collects the selected names, flags the files by them, then records the new versions. With
// GetCheckSeparately on, it returns before touching either flags or versions.
bool CUpdateProcess::CheckSelectedSections() {
  CUpdateInfo& info = CUpdateInfo::GetInstance();
  if (info.GetCheckSeparately()) return true;
  CLog& log = CLog::GetInstance();
  log.WriteLine("CHECKING FOR SELECTED SECTIONS BY USER");
  std::vector<std::string> selected;
  for (int i = 0; i < info.GetSectionCount() && selected.size() < kMaxSelectedSections; ++i) {
    const CSectionData& section = info.GetSection(i);
    if (!section.GetSelected()) continue;
    selected.push_back(section.GetName());
    log.WriteLine("  * " + section.GetName());
  }
  auto is_selected = [&selected](const std::string& name) {
    for (const std::string& s : selected) {
      if (s == name) return true;
    }
    return false;
  };
  for (int i = 0; i < info.GetFileCount(); ++i) {
    CFileData& file = info.GetFile(i);
    // Overwrites any earlier flag. With only "Help" selected, a file of "Help" or of no section
    // gets true and a file of "Samples" gets false.
    file.SetNeedsUpdate(file.GetSection().empty() || is_selected(file.GetSection()));
  }
  log.WriteLine("NEW VERSIONS FOR SELECTED SECTIONS");
  CInstalledSections& installed = CInstalledSections::GetInstance();
  for (const std::string& name : selected) {
    // The search doesn't stop at the first match: if two sections named "Help" carry 1.0 and 1.1,
    // SetVersion gets 1.0 and then 1.1.
    for (int i = 0; i < info.GetSectionCount(); ++i) {
      const CSectionData& section = info.GetSection(i);
      if (section.GetName() != name) continue;
      installed.SetVersion(name, section.GetVersion());
      log.WriteLine("  * " + name + " -> " + section.GetVersion());
    }
  }
  return true;
}

}  // namespace brelvo
