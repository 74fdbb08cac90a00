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

// The text before the last separator, or the whole text without one.
std::string FolderOf(const std::string& native) {
  auto slash = native.find_last_of('/');
  return slash == std::string::npos ? native : native.substr(0, slash);
}

}  // namespace

void FileCopier::Close() {
  if (source_ >= 0) ::close(source_);
  source_ = -1;
  destination_.Abandon();
}

CopyPrepare FileCopier::Prepare(const std::string& source, const std::string& destination,
                                bool keep_existing, CopyLink link) {
  Close();
  error_.clear();
  source_path_ = ToNativePath(source);
  destination_path_ = ToNativePath(destination);
  const std::string folder = FolderOf(destination_path_);
  source_ = ::open(source_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (source_ < 0) {
    int err = errno;
    struct stat dst;
    if (keep_existing && ::stat(destination_path_.c_str(), &dst) == 0) {
      return CopyPrepare::kDone;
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
  struct stat dst {};
  const bool exists = ::stat(destination_path_.c_str(), &dst) == 0;
  if (exists &&
      (keep_existing || (dst.st_dev == source_stat_.st_dev && dst.st_ino == source_stat_.st_ino))) {
    Close();
    return CopyPrepare::kDone;
  }
  // A file of the updater's own that has another name already (installed by an earlier copy)
  // is copied: a mode given to one name would change the other's.
  if (link == CopyLink::kWithMode && source_stat_.st_nlink != 1) link = CopyLink::kNo;
  std::optional<mode_t> link_mode;
  if (link == CopyLink::kWithMode) {
    std::optional<platform::ReplacedFile> replaced;
    if (exists && S_ISREG(dst.st_mode)) {
      replaced = platform::ReplacedFile{dst.st_mode & 07777, dst.st_uid, dst.st_gid};
    }
    link_mode = NewMode(replaced);
  }
  // The common case first: the destination's folder exists.
  std::error_code err;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool linking = link != CopyLink::kNo;
    err = linking ? platform::ReplaceWithLink(source_path_, destination_path_, link_mode)
                  : destination_.Begin(destination_path_);
    if (linking && !err) {
      // A download put into place: its bytes start for the disk now.
      if (link == CopyLink::kWithMode) platform::StartWriteback(source_);
      Close();
      return CopyPrepare::kDone;
    }
    if (linking && platform::LinkUnsupported(err)) {
      link = CopyLink::kNo;
      err = destination_.Begin(destination_path_);
    }
    const bool no_folder =
        err == std::errc::no_such_file_or_directory || err == std::errc::not_a_directory;
    if (!no_folder || attempt > 0 || folder == destination_path_) break;
    if (!CreateFolderPath(folder)) {
      error_ = Reason("make folder", folder, errno);
      Close();
      return CopyPrepare::kFolderFailed;
    }
  }
  if (err) {
    error_ = Reason(link != CopyLink::kNo ? "link" : "open", destination_path_, err.value());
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
    ssize_t n = ::copy_file_range(source_, nullptr, destination_.Fd(), nullptr, want, 0);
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
      ssize_t w = ::write(destination_.Fd(), buffer.data() + off, static_cast<size_t>(n - off));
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
  if (source_ < 0 || !destination_.Open()) {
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
  if (!ok) {
    Close();
    return false;
  }
  const struct timespec times[2] = {source_stat_.st_atim, source_stat_.st_mtim};
  ::futimens(destination_.Fd(), times);
  if (std::error_code err = destination_.Commit(NewMode(destination_.Replaced()), false)) {
    error_ = Reason("replace", destination_path_, err.value());
    ok = false;
  }
  Close();
  return ok;
}

mode_t FileCopier::NewMode(const std::optional<platform::ReplacedFile>& replaced) const {
  const mode_t source_bits = source_stat_.st_mode & 0777;
  return replaced ? replaced->mode | (source_bits & 0111) : source_bits | S_IWUSR;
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
  // Made under a temporary name and renamed over what is there (a folder stays).
  const std::string temp = FolderOf(dst) + "/.~link";
  ::unlink(temp.c_str());
  if (::symlink(std::string(target.data(), static_cast<size_t>(n)).c_str(), temp.c_str()) != 0) {
    *error = Reason("make link", dst, errno);
    return false;
  }
  if (::rename(temp.c_str(), dst.c_str()) != 0) {
    *error = Reason("make link", dst, errno);
    ::unlink(temp.c_str());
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
