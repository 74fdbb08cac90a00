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
  struct stat part_st {};
  if (::stat(part.c_str(), &part_st) != 0) {
    *error = Reason("stat", part, errno);
    return false;
  }
  mode_t mode = part_st.st_mode & 07777;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  if (mode != (part_st.st_mode & 07777)) ::chmod(part.c_str(), mode);
  // A file that lands outside the temporary folder (in the application's) is on disk before it
  // takes the old one's place.
  const bool in_temp = target.starts_with(ToNativePath(CPaths::GetInstance().GetUpdaterTempRoot()));
  if (!in_temp && !SyncFile(part, error)) return false;
  std::error_code err = platform::MoveReplacing(part, target, /*sync=*/!in_temp);
  const std::string folder = std::filesystem::path(target).parent_path().string();
  if ((err == std::errc::no_such_file_or_directory || err == std::errc::not_a_directory) &&
      !folder.empty()) {
    // The common case first: the destination's folder is there.
    if (!CreateFolderPath(folder)) {
      *error = Reason("create folder", folder, errno);
      return false;
    }
    err = platform::MoveReplacing(part, target, /*sync=*/!in_temp);
  }
  if (err) {
    *error = "place " + part + " as " + target + ": " + err.message();
    return false;
  }
  return true;
}

void RemovePartFiles() {
  std::error_code ec;
  std::filesystem::remove_all(PartFolder(), ec);
}

}  // namespace brelvo
