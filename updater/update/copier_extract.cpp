#include "updater/update/copier_extract.h"

#include "platform/replace_file.h"
#include "updater/copier/copier_resource.h"
#include "updater/core/native_path.h"

namespace brelvo {

bool WriteCopierProgram(const std::string& path) {
  // Written beside the path and renamed over it: a link placed there is replaced, not followed.
  platform::FileReplacement out;
  if (out.Begin(ToNativePath(path), false)) return false;
  auto bytes = CopierProgram();
  if (out.Output().Write({reinterpret_cast<const char*>(bytes.data()), bytes.size()})) {
    return false;
  }
  return !out.Commit(0700, false);
}

}  // namespace brelvo
