#include "updater/update/file_copier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "updater/core/native_path.h"
#include "updater/update/folder_path.h"

namespace brelvo {

namespace {

std::string Reason(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// The process's file-mode creation mask, read once (reading it through umask() would change it
// for a moment under the other threads); all bits when it cannot be read.
mode_t ProcessUmask() {
  static const mode_t mask = [] {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    mode_t m = 0777;
    if (f == nullptr) return m;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        m = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(f);
    return m;
  }();
  return mask;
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
  created_ = false;
  replaced_exec_ = 0;
  replaced_size_ = 0;
  source_path_ = ToNativePath(source);
  destination_path_ = ToNativePath(destination);
  const std::string folder = FolderOf(destination_path_);
  source_ = ::open(source_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (source_ < 0) {
    int err = errno;
    struct stat dst;
    if (keep_existing && ::stat(destination_path_.c_str(), &dst) == 0) {
      return CopyPrepare::kNothingToDo;
    }
    if (folder != destination_path_) CreateFolderPath(folder);
    error_ = Reason("open", source_path_, err);
    return err == ENOENT || err == ENOTDIR ? CopyPrepare::kSourceMissing
                                           : CopyPrepare::kSourceFailed;
  }
  if (::fstat(source_, &source_stat_) != 0 || S_ISDIR(source_stat_.st_mode)) {
    error_ = Reason("open", source_path_, EISDIR);
    Close();
    return CopyPrepare::kSourceFailed;
  }
  // The common case first: a destination that does not exist yet, in a folder that may not.
  const mode_t mode = (source_stat_.st_mode & 0777) | S_IWUSR;
  const int create = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  destination_ = ::open(destination_path_.c_str(), create, mode);
  if (destination_ < 0 && (errno == ENOENT || errno == ENOTDIR) && folder != destination_path_) {
    if (!CreateFolderPath(folder)) {
      error_ = Reason("make folder", folder, errno);
      Close();
      return CopyPrepare::kFolderFailed;
    }
    destination_ = ::open(destination_path_.c_str(), create, mode);
  }
  if (destination_ >= 0) {
    created_ = true;
    return CopyPrepare::kReady;
  }
  struct stat dst {};
  if (errno != EEXIST || ::stat(destination_path_.c_str(), &dst) != 0) {
    error_ = Reason("open", destination_path_, errno);
    Close();
    return CopyPrepare::kDestinationFailed;
  }
  if (keep_existing || (dst.st_dev == source_stat_.st_dev && dst.st_ino == source_stat_.st_ino)) {
    Close();
    return CopyPrepare::kNothingToDo;
  }
  replaced_exec_ = dst.st_mode & 0111;
  if (!(dst.st_mode & S_IWUSR)) {
    ::chmod(destination_path_.c_str(), (dst.st_mode & 07777) | S_IWUSR);
  }
  // Written over from the start and cut to the copied length afterwards, not emptied first: a
  // file emptied and written again is flushed to the disk at its close by ext4 (its guard for
  // programs that replace a file by truncating it), which costs a disk write per file.
  replaced_size_ = static_cast<std::int64_t>(dst.st_size);
  destination_ = ::open(destination_path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (destination_ < 0) {
    error_ = Reason("open", destination_path_, errno);
    Close();
    return CopyPrepare::kDestinationFailed;
  }
  return CopyPrepare::kReady;
}

bool FileCopier::CopyRange(std::int64_t* done,
                           const std::function<void(std::int64_t, std::int64_t)>& progress) {
  while (*done < SourceLength()) {
    const auto want =
        static_cast<size_t>(std::min<std::int64_t>(kCopyBlockBytes, SourceLength() - *done));
    ssize_t n = ::copy_file_range(source_, nullptr, destination_, nullptr, want, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    *done += n;
    if (progress) progress(*done, SourceLength());
  }
  return true;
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
  if (!created_ && done != replaced_size_ && ::ftruncate(destination_, done) != 0 && ok) {
    ok = false;
    error_ = Reason("cut", destination_path_, errno);
  }
  const struct timespec times[2] = {source_stat_.st_atim, source_stat_.st_mtim};
  ::futimens(destination_, times);
  const mode_t mode = (source_stat_.st_mode & 0777) | S_IWUSR | replaced_exec_;
  // A file made here already has the mode unless the process's umask took bits away.
  if (!created_ || (mode & ProcessUmask()) != 0) ::fchmod(destination_, mode);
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
