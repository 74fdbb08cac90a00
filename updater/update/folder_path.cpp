/*
 * Makes a folder path from the top down: a trailing separator is trimmed, then the recursion
 * climbs to an existing ancestor and makes the missing folders on the way back.
 */
#include "updater/update/folder_path.h"

#include "platform/file_system.h"
#include "updater/core/native_path.h"

namespace brelvo {

namespace {

std::error_code CreateNative(const std::string& path) {
  if (platform::InfoOf(path).Exists()) return {};
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  std::string parent = path.substr(0, slash);
  // For /a/b with neither there, /a is made first; a parent's failure ends the whole call with
  // that error.
  if (std::error_code err = CreateNative(parent)) return err;
  if (parent.ends_with('/') || platform::InfoOf(path).Exists()) return {};
  std::error_code err = platform::MakeFolder(path);
  // Another thread or process may have made it meanwhile.
  if (err == std::errc::file_exists && platform::InfoOf(path).IsFolder()) return {};
  return err;
}

}  // namespace

std::error_code CreateFolderPath(const std::string& path) {
  std::string native = ToNativePath(path);
  while (native.size() > 1 && native.back() == '/' && native[native.size() - 2] != '/') {
    native.pop_back();
  }
  return CreateNative(native);
}

}  // namespace brelvo
