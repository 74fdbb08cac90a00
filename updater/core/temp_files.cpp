#include "updater/core/temp_files.h"

#include "platform/file_system.h"
#include "updater/core/native_path.h"

namespace brelvo {

CTempFiles& CTempFiles::GetInstance() {
  static CTempFiles list;
  return list;
}

void CTempFiles::Add(const std::string& path) { paths_.push_back(path); }

void CTempFiles::DeleteAll() {
  for (const std::string& path : paths_) {
    const std::string native = ToNativePath(path);
    if (platform::InfoOf(native).IsFolder()) continue;
    // One that can't be deleted is passed over; nothing there is the same as deleted.
    (void)platform::RemoveFile(native);
  }
  paths_.clear();
}

}  // namespace brelvo
