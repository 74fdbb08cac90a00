#include "updater/update/folder_path.h"

#include <sys/stat.h>

#include <cerrno>

#include "updater/core/native_path.h"

namespace brelvo {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateNative(const std::string& path) {
  if (Exists(path)) return true;
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;
  std::string parent = path.substr(0, slash);
  if (!CreateNative(parent)) return false;
  if (parent.ends_with('/') || Exists(path)) return true;
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  // Another thread or process may have made it meanwhile.
  return errno == EEXIST && IsFolder(path);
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
