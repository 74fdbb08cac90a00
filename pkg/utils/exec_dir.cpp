/*
 * Takes the executable's path from the platform layer and cuts it at the last separator as plain
 * text.
 */
#include "pkg/utils/exec_dir.h"

#include <algorithm>

#include "platform/process.h"

namespace pos::utils {

std::string ExecDirOf(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  // Keeps the root: cutting "/pos" at 0 would give an empty text.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<std::string> GetExecDir() {
  auto exe = platform::ExecutablePath();
  if (!exe) return Fail(Error::FromCode(exe.error(), "executable path"));
  return ExecDirOf(*exe);
}

}  // namespace pos::utils
