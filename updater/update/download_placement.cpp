#include "updater/update/download_placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/file_digest.h"
#include "platform/replace_file.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/update/folder_path.h"

namespace brelvo {

namespace {

std::string Reason(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

bool SyncFile(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    *error = Reason("sync", path, errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace

std::string PartFolder() {
  return ToNativePath(CPaths::GetInstance().GetUpdaterTempRoot()) + "downloads/";
}

std::string PartFilePath(const std::string& destination) {
  const std::string path = ToNativePath(destination);
  const std::string digest = platform::DigestHex(platform::DigestKind::kMd5, path).substr(0, 16);
  return PartFolder() + digest + "-" + std::filesystem::path(path).filename().string() + ".part";
}

bool PlaceDownloadedFile(const std::string& part, const std::string& destination,
                         std::string* error) {
  const std::string target = ToNativePath(destination);
  const std::string folder = std::filesystem::path(target).parent_path().string();
  struct stat st {};
  if (!folder.empty() && ::stat(folder.c_str(), &st) != 0) {
    if (!CreateFolderPath(folder) || ::stat(folder.c_str(), &st) != 0) {
      *error = Reason("create folder", folder, errno);
      return false;
    }
  }
  const dev_t folder_device = st.st_dev;
  struct stat part_st {};
  if (::stat(part.c_str(), &part_st) != 0) {
    *error = Reason("stat", part, errno);
    return false;
  }
  mode_t mode = part_st.st_mode & 07777;
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  if (mode != (part_st.st_mode & 07777)) ::chmod(part.c_str(), mode);
  // A file that lands outside the temporary folder (in the application's) is on disk before it
  // takes the old one's place.
  const bool in_temp = target.starts_with(ToNativePath(CPaths::GetInstance().GetUpdaterTempRoot()));
  if (!in_temp && !SyncFile(part, error)) return false;
  if (std::error_code err = platform::MoveReplacing(part, target, /*sync=*/!in_temp)) {
    *error = "place " + part + " as " + target + ": " + err.message();
    return false;
  }
  // A copy across file systems is a new file: it keeps the part's time as a rename does.
  if (folder.empty() || folder_device != part_st.st_dev) {
    const struct timespec times[2] = {part_st.st_mtim, part_st.st_mtim};
    ::utimensat(AT_FDCWD, target.c_str(), times, 0);
  }
  return true;
}

void RemovePartFiles() {
  std::error_code ec;
  std::filesystem::remove_all(PartFolder(), ec);
}

}  // namespace brelvo
