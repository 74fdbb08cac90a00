#include "updater/core/temp_files.h"

#include <filesystem>
#include <system_error>

#include "updater/core/native_path.h"

namespace brelvo {

CTempFiles& CTempFiles::GetInstance() {
  static CTempFiles list;
  return list;
}

void CTempFiles::Add(const std::string& path) { paths_.push_back(path); }

void CTempFiles::DeleteAll() {
  for (const std::string& path : paths_) {
    std::error_code ec;
    const std::filesystem::path native(ToNativePath(path));
    if (!std::filesystem::is_directory(native, ec)) std::filesystem::remove(native, ec);
  }
  paths_.clear();
}

}  // namespace brelvo
