#include "updater/update/file_copier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "updater/core/native_path.h"
#include "updater/update/folder_path.h"

namespace brelvo {

namespace {

constexpr std::size_t kBlock = 1 << 20;  // bytes a block moves at most

std::string Reason(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// The text before the last separator, or the whole text without one.
std::string FolderOf(const std::string& native) {
  auto slash = native.find_last_of('/');
  return slash == std::string::npos ? native : native.substr(0, slash);
}

}  // namespace

void FileCopier::Close() {
  if (source_ >= 0) ::close(source_);
  if (destination_ >= 0) ::close(destination_);
  source_ = destination_ = -1;
}

CopyPrepare FileCopier::Prepare(const std::string& source, const std::string& destination,
                                bool keep_existing) {
  Close();
  error_.clear();
  source_path_ = ToNativePath(source);
  destination_path_ = ToNativePath(destination);
  struct stat dst {};
  bool dst_exists = ::stat(destination_path_.c_str(), &dst) == 0;
  if (dst_exists && keep_existing) return CopyPrepare::kNothingToDo;
  std::string folder = FolderOf(destination_path_);
  if (folder != destination_path_) CreateFolderPath(folder);
  if (::stat(source_path_.c_str(), &source_stat_) != 0) {
    error_ = Reason("stat", source_path_, errno);
    return CopyPrepare::kSourceMissing;
  }
  source_ = ::open(source_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (source_ < 0 || ::fstat(source_, &source_stat_) != 0 || S_ISDIR(source_stat_.st_mode)) {
    error_ = Reason("open", source_path_, source_ < 0 ? errno : EISDIR);
    Close();
    return CopyPrepare::kSourceFailed;
  }
  if (!CreateFolderPath(folder)) {
    error_ = Reason("make folder", folder, errno);
    Close();
    return CopyPrepare::kFolderFailed;
  }
  if (dst_exists && dst.st_dev == source_stat_.st_dev && dst.st_ino == source_stat_.st_ino) {
    Close();
    return CopyPrepare::kNothingToDo;
  }
  if (dst_exists && !(dst.st_mode & S_IWUSR)) {
    ::chmod(destination_path_.c_str(), (dst.st_mode & 07777) | S_IWUSR);
  }
  destination_ = ::open(destination_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (destination_ < 0) {
    error_ = Reason("open", destination_path_, errno);
    Close();
    return CopyPrepare::kDestinationFailed;
  }
  return CopyPrepare::kReady;
}

bool FileCopier::CopyRange(std::int64_t* done,
                           const std::function<void(std::int64_t, std::int64_t)>& progress) {
  for (;;) {
    ssize_t n = ::copy_file_range(source_, nullptr, destination_, nullptr, kBlock, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    *done += n;
    if (progress) progress(*done, SourceLength());
  }
}

bool FileCopier::CopyBuffered(std::int64_t* done,
                              const std::function<void(std::int64_t, std::int64_t)>& progress) {
  thread_local std::vector<char> buffer(256 * 1024);
  for (;;) {
    ssize_t n = ::read(source_, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = Reason("read", source_path_, errno);
      return false;
    }
    if (n == 0) return true;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(destination_, buffer.data() + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        error_ = Reason("write", destination_path_, errno);
        return false;
      }
      off += w;
    }
    *done += n;
    if (progress) progress(*done, SourceLength());
  }
}

bool FileCopier::Copy(const std::function<void(std::int64_t, std::int64_t)>& progress) {
  if (source_ < 0 || destination_ < 0) {
    error_ = "no files are open";
    return false;
  }
  std::int64_t done = 0;
  bool ok = CopyRange(&done, progress);
  if (!ok && done == 0 &&
      (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
       errno == EPERM || errno == EBADF)) {
    // The kernel can't copy between these two files by itself: move the bytes through a buffer.
    ok = CopyBuffered(&done, progress);
  } else if (!ok) {
    error_ = Reason("copy to", destination_path_, errno);
  }
  const struct timespec times[2] = {source_stat_.st_atim, source_stat_.st_mtim};
  ::futimens(destination_, times);
  ::fchmod(destination_, (source_stat_.st_mode & 0777) | S_IWUSR);
  if (::close(destination_) != 0 && ok) {
    ok = false;
    error_ = Reason("close", destination_path_, errno);
  }
  destination_ = -1;
  Close();
  return ok;
}

bool CopySymlink(const std::string& source, const std::string& destination, std::string* error) {
  std::string src = ToNativePath(source), dst = ToNativePath(destination);
  std::vector<char> target(4096);
  ssize_t n = ::readlink(src.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<size_t>(n) == target.size()) {
    *error = Reason("read link", src, n < 0 ? errno : ENAMETOOLONG);
    return false;
  }
  std::string folder = FolderOf(dst);
  if (folder != dst) CreateFolderPath(folder);
  struct stat st;
  if (::lstat(dst.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(dst.c_str());
  if (::symlink(std::string(target.data(), static_cast<size_t>(n)).c_str(), dst.c_str()) != 0) {
    *error = Reason("make link", dst, errno);
    return false;
  }
  struct stat link {};
  if (::lstat(src.c_str(), &link) == 0) {
    const struct timespec times[2] = {link.st_atim, link.st_mtim};
    ::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  return true;
}

}  // namespace brelvo
