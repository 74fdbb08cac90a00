/*
 * Answers path questions through the platform layer; ExistDir folds a failed look into false,
 * while Exist passes it on.
 */
#include "pkg/utils/exist.h"

#include <fmt/format.h>

#include "platform/file_system.h"

namespace pos::utils {

bool ExistDir(const std::string& path) { return platform::InfoOf(path).IsFolder(); }

Result<bool> Exist(const std::string& path) {
  auto info = platform::LookAt(path);
  if (!info) return Fail(Error::FromCode(info.error(), fmt::format("stat {}", path)));
  return info->Exists();
}

}  // namespace pos::utils
