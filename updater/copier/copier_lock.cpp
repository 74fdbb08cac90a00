#include "updater/copier/copier_lock.h"

#include <filesystem>

#include "platform/file_system.h"
#include "platform/replace_file.h"

namespace brelvo {

namespace {

namespace fs = std::filesystem;

fs::path Resolved(const std::string& target) {
  std::error_code ec;
  fs::path path = fs::weakly_canonical(fs::absolute(target, ec), ec);
  return ec ? fs::path(target).lexically_normal() : path;
}

}  // namespace

std::string CopierLockPath(const std::string& target) {
  const fs::path path = Resolved(target);
  return (path.parent_path() / (".quillet-" + path.filename().string() + ".lock")).string();
}

std::expected<std::unique_ptr<platform::FileLock>, std::error_code> TryTakeCopierLock(
    const std::string& target) {
  return platform::FileLock::TryTake(CopierLockPath(target));
}

int RemoveCopierLeftovers(const std::string& target, const platform::FileLock& /*held*/) {
  const std::string prefix = platform::UniqueTempPrefix(Resolved(target).string(), kCopierTempTag);
  const std::string folder = platform::FolderOfPath(prefix);
  auto entries = platform::ListFolder(folder);
  if (!entries) return 0;
  int removed = 0;
  for (const platform::FolderEntry& e : *entries) {
    const std::string path = (folder == "/" ? "" : folder) + "/" + e.name;
    if (e.type != platform::FileType::kRegular || !path.starts_with(prefix)) continue;
    if (!platform::RemoveFile(path)) ++removed;
  }
  return removed;
}

}  // namespace brelvo
