// The store itself: its lists, queries, expansion of texts and the undoing of a failed parse.
#include "updater/update/update_info.h"

#include "updater/core/log.h"
#include "updater/core/paths.h"
#include "updater/core/test_reset.h"
#include "updater/core/text_replace.h"

namespace brelvo {

CUpdateInfo& CUpdateInfo::GetInstance() {
  static CUpdateInfo info;
  static const bool registered = (RegisterResetForTests([] { info.Reset(); }), true);
  (void)registered;
  return info;
}

std::string CUpdateInfo::ApplyConstants(std::string_view text) const {
  std::string out(text);
  // Order matters: if %A% has the value "%B%/x" and %B%, defined later, is "y", "%A%" becomes
  // "y/x". Defined the other way round, "%B%" would stay in the text.
  for (const CConstant& c : constants_) ReplaceAll(out, c.name, c.value);
  return out;
}

std::string CUpdateInfo::ExpandText(std::string_view text) const {
  // Constants go first, so path variables inside their values are expanded too.
  return CPaths::GetInstance().ExpandVariables(ApplyConstants(text));
}

bool CUpdateInfo::IsRollbackExcluded(std::string_view path) const {
  // Only the file name is examined, so a dot in a folder name doesn't count. Without a separator,
  // npos + 1 wraps to 0 and the whole path is taken.
  const std::string owned = CPaths::GetExtension(path.substr(path.find_last_of("\\/") + 1));
  std::string_view extension = owned;
  if (extension.starts_with('.')) extension.remove_prefix(1);
  // Otherwise an entry of just "." would match files without an extension.
  if (extension.empty()) return false;
  for (std::string_view entry : general_.rollback_excludes) {
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry == extension) return true;
  }
  return false;
}

bool CUpdateInfo::AddFile(std::unique_ptr<CFileData> file) {
  if (files_.size() >= static_cast<size_t>(kMaxFiles)) {
    CLog::GetInstance().WriteFormat("CUpdateInfo -> more than {} files, file {} ignored", kMaxFiles,
                                    file ? file->GetName() : "");
    return false;
  }
  files_.push_back(std::move(file));
  return true;
}

void CUpdateInfo::Clear() {
  constants_.clear();
  sections_.clear();
  files_.clear();
  ini_items_.clear();
  registry_items_.clear();
  features_.clear();
  popup_items_.clear();
  shortcuts_.clear();
}

// The event lists are not touched; CUpdateEvents::DeleteEvents empties those.
void CUpdateInfo::Reset() {
  Clear();
  general_ = General{};
}

CUpdateInfo::Mark CUpdateInfo::TakeMark() const {
  // The values follow the member order of Mark. The counts share one type, so a swapped pair would
  // still compile.
  return {general_,          constants_.size(),
          sections_.size(),  files_.size(),
          ini_items_.size(), registry_items_.size(),
          features_.size(),  popup_items_.size(),
          shortcuts_.size(), CUpdateEvents::GetInstance().GetCounts()};
}

void CUpdateInfo::RestoreMark(const Mark& mark) {
  general_ = mark.general;
  // The minimum keeps resize from growing a list that is now shorter than its mark, which for the
  // record lists would append null pointers.
  constants_.resize(std::min(constants_.size(), mark.constants));
  sections_.resize(std::min(sections_.size(), mark.sections));
  files_.resize(std::min(files_.size(), mark.files));
  ini_items_.resize(std::min(ini_items_.size(), mark.ini_items));
  registry_items_.resize(std::min(registry_items_.size(), mark.registry_items));
  features_.resize(std::min(features_.size(), mark.features));
  popup_items_.resize(std::min(popup_items_.size(), mark.popup_items));
  shortcuts_.resize(std::min(shortcuts_.size(), mark.shortcuts));
  CUpdateEvents::GetInstance().TruncateTo(mark.events);
}

}  // namespace brelvo
