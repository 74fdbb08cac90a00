/*
 * Folds the nonzero failure results of two helpers into one IniWriteResult, returning before the
 * write if the folder fails.
 */
#include "updater/update/ini_items.h"

#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/core/profile_file.h"
#include "updater/update/folder_path.h"

namespace brelvo {

IniWriteResult WriteIniItem(const std::string& location, const std::string& group,
                            const std::string& key, const std::string& value) {
  std::string folder = CPaths::GetLeftOfLast(location, "\\");
  // An unchanged string means no folder was split off, so creation is skipped.
  if (folder != location && CreateFolderPath(folder)) return IniWriteResult::kFolderFailed;
  if (WriteProfileString(ToNativePath(location), group, key, value)) {
    return IniWriteResult::kWriteFailed;
  }
  return IniWriteResult::kWritten;
}

}  // namespace brelvo
