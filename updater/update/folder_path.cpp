#include "updater/update/folder_path.h"

#include "platform/file_system.h"
#include "updater/core/native_path.h"

namespace brelvo {

namespace {

bool CreateNative(const std::string& path) {
  if (platform::InfoOf(path).Exists()) return true;
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;
  std::string parent = path.substr(0, slash);
  if (!CreateNative(parent)) return false;
  if (parent.ends_with('/') || platform::InfoOf(path).Exists()) return true;
  std::error_code err = platform::MakeFolder(path);
  // Another thread or process may have made it meanwhile.
  return !err || (err == std::errc::file_exists && platform::InfoOf(path).IsFolder());
}

}  // namespace

bool CreateFolderPath(const std::string& path) {
  std::string native = ToNativePath(path);
  while (native.size() > 1 && native.back() == '/' && native[native.size() - 2] != '/') {
    native.pop_back();
  }
  return CreateNative(native);
}

}  // namespace brelvo
