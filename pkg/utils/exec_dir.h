// The program's own folder.
#pragma once

#include <string>

#include "pkg/base/error.h"

namespace pos::utils {

// The absolute folder of the running executable, with "/" separators and no trailing "/".
Result<std::string> GetExecDir();

// The folder part of an absolute program path in either separator style, with every "\"
// turned into "/" ("D:\Apps\pos\pos.exe" gives "D:/Apps/pos").
std::string ExecDirOf(std::string path);

}  // namespace pos::utils
