#include "updater/update/download_placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/file_digest.h"
#include "updater/core/native_path.h"
#include "updater/core/paths.h"
#include "updater/update/folder_path.h"

namespace brelvo {

namespace {

constexpr std::size_t kCopyBlock = 1 << 20;

std::string Reason(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// Copies the part into a new file beside the target, syncs it and renames it over the target.
bool CopyBeside(const std::string& part, const std::string& target, mode_t mode,
                const struct timespec& modified, std::string* error) {
  const std::string folder = std::filesystem::path(target).parent_path().string();
  std::string temp = (folder.empty() ? std::string(".") : folder) + "/." +
                     std::filesystem::path(target).filename().string() + ".XXXXXX";
  int in = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = Reason("open", part, errno);
    return false;
  }
  int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    *error = Reason("create", temp, errno);
    ::close(in);
    return false;
  }
  bool ok = ::fchmod(out, mode) == 0;
  if (!ok) *error = Reason("chmod", temp, errno);
  std::vector<char> block(kCopyBlock);
  while (ok) {
    ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Reason("read", part, errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = ::write(out, block.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        *error = Reason("write", temp, errno);
        ok = false;
      } else {
        done += w;
      }
    }
  }
  ::close(in);
  if (ok) {
    const struct timespec times[2] = {modified, modified};
    ::futimens(out, times);
    if (::fsync(out) != 0) {
      *error = Reason("sync", temp, errno);
      ok = false;
    }
  }
  if (::close(out) != 0 && ok) {
    *error = Reason("close", temp, errno);
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    *error = Reason("rename", temp, errno);
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  ::unlink(part.c_str());
  return true;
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
  if (!folder.empty() && ::stat(folder.c_str(), &st) != 0 && !CreateFolderPath(folder)) {
    *error = Reason("create folder", folder, errno);
    return false;
  }
  struct stat part_st {};
  if (::stat(part.c_str(), &part_st) != 0) {
    *error = Reason("stat", part, errno);
    return false;
  }
  mode_t mode = part_st.st_mode & 07777;
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  ::chmod(part.c_str(), mode);
  // A file that lands outside the temporary folder (in the application's) is on disk before it
  // takes the old one's place.
  if (!target.starts_with(ToNativePath(CPaths::GetInstance().GetUpdaterTempRoot())) &&
      !SyncFile(part, error)) {
    return false;
  }
  if (::rename(part.c_str(), target.c_str()) == 0) return true;
  if (errno != EXDEV) {
    *error = Reason("rename " + part + " to", target, errno);
    return false;
  }
  return CopyBeside(part, target, mode, part_st.st_mtim, error);
}

void RemovePartFiles() {
  std::error_code ec;
  std::filesystem::remove_all(PartFolder(), ec);
}

}  // namespace brelvo
