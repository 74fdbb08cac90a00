#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace platform {

namespace {

std::error_code Errno(int err = errno) { return {err, std::generic_category()}; }

std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The temporary name beside `path`: hidden, fixed per target, and within the longest name a
// folder entry may have.
std::string TempNameFor(const std::string& path, const char* suffix) {
  auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = "." + name + suffix;
  if (temp.size() > 255) temp = ".~" + std::to_string(std::hash<std::string>{}(name)) + suffix;
  return folder + temp;
}

constexpr const char* kNewSuffix = ".~new";
constexpr const char* kLinkSuffix = ".~link";

// Folders that hold files committed without a flush; their file systems are asked for when
// they are flushed, once per folder.
std::mutex pending_mu;
std::set<std::string> pending;  // guarded by pending_mu

void NotePending(const std::string& folder) {
  std::lock_guard lock(pending_mu);
  pending.insert(folder);
}

std::error_code WriteBytes(int to, std::string_view bytes) {
  for (size_t off = 0; off < bytes.size();) {
    ssize_t w = ::write(to, bytes.data() + off, bytes.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return Errno();
    off += static_cast<size_t>(w);
  }
  return {};
}

std::error_code CopyBytes(int from, int to) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno();
    if (n == 0) return {};
    if (std::error_code err = WriteBytes(to, {buffer.data(), static_cast<size_t>(n)})) return err;
  }
}

// The target with a final symbolic link followed (a dangling one is replaced itself). `*seen`
// receives what lies at the returned path, its own final link not followed (all zero when
// nothing is there), so that the caller need not ask again.
std::string ResolveTarget(const std::string& target, struct stat* seen) {
  *seen = {};
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return target;
  if (!S_ISLNK(st.st_mode)) {
    *seen = st;
    return target;
  }
  char* real = ::realpath(target.c_str(), nullptr);
  if (real == nullptr) {
    *seen = st;  // dangling: the link itself
    return target;
  }
  std::string resolved = real;
  std::free(real);
  if (::lstat(resolved.c_str(), seen) != 0) *seen = {};
  return resolved;
}

}  // namespace

FileReplacement::FileReplacement(FileReplacement&& other) noexcept { *this = std::move(other); }

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept {
  if (this != &other) {
    Abandon();
    fd_ = other.fd_;
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    replaced_ = other.replaced_;
    other.fd_ = -1;
  }
  return *this;
}

FileReplacement::~FileReplacement() { Abandon(); }

std::error_code FileReplacement::Begin(const std::string& target, bool follow_link) {
  Abandon();
  replaced_.reset();
  struct stat st {};
  if (follow_link) {
    target_ = ResolveTarget(target, &st);
  } else {
    target_ = target;
    if (::lstat(target_.c_str(), &st) != 0) st = {};
  }
  if (st.st_nlink > 0) {
    if (S_ISDIR(st.st_mode)) return Errno(EISDIR);
    if (S_ISREG(st.st_mode)) replaced_ = ReplacedFile{st.st_mode & 07777, st.st_uid, st.st_gid};
  }
  temp_ = TempNameFor(target_, kNewSuffix);
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  fd_ = ::open(temp_.c_str(), flags, 0600);
  if (fd_ < 0 && errno == EEXIST) {
    ::unlink(temp_.c_str());  // a leftover of a writer that was cut off
    fd_ = ::open(temp_.c_str(), flags, 0600);
  }
  if (fd_ < 0) {
    std::error_code err = Errno();
    temp_.clear();
    return err;
  }
  return {};
}

std::error_code FileReplacement::Commit(mode_t mode, bool sync) {
  if (fd_ < 0) return Errno(EBADF);
  if (replaced_ && (replaced_->uid != ::geteuid() || replaced_->gid != ::getegid())) {
    // Only a privileged process may give the file away; otherwise it stays the writer's own.
    (void)::fchown(fd_, replaced_->uid, replaced_->gid);
  }
  std::error_code err;
  if (::fchmod(fd_, mode & 07777) != 0) err = Errno();
  if (!err && sync && ::fsync(fd_) != 0) err = Errno();
  if (!err && !sync) StartWriteback(fd_);
  if (::close(fd_) != 0 && !err) err = Errno();
  fd_ = -1;
  if (!err && ::rename(temp_.c_str(), target_.c_str()) != 0) err = Errno();
  if (err) {
    ::unlink(temp_.c_str());
    temp_.clear();
    return err;
  }
  temp_.clear();
  if (!sync) NotePending(FolderOf(target_));
  return {};
}

void FileReplacement::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

std::error_code ReplaceFileContents(const std::string& target, std::string_view bytes,
                                    mode_t new_mode, bool sync) {
  FileReplacement out;
  std::error_code err = out.Begin(target);
  if (!err) err = WriteBytes(out.Fd(), bytes);
  if (err) return err;  // the temporary file goes with `out`
  return out.Commit(out.Replaced() ? out.Replaced()->mode : new_mode, sync);
}

std::string ReplacementTempPath(const std::string& target) {
  struct stat st {};
  return TempNameFor(ResolveTarget(target, &st), kNewSuffix);
}

std::array<std::string, 2> ReplacementLeftovers(const std::string& target) {
  struct stat st {};
  const std::string resolved = ResolveTarget(target, &st);
  return {TempNameFor(resolved, kNewSuffix), TempNameFor(resolved, kLinkSuffix)};
}

std::error_code ReplaceWithLink(const std::string& existing, const std::string& target_in,
                                std::optional<mode_t> mode) {
  struct stat from {
  }, to{};
  const std::string target = ResolveTarget(target_in, &to);
  if (::stat(existing.c_str(), &from) != 0) return Errno();
  if (!S_ISREG(from.st_mode)) return Errno(EPERM);
  if (to.st_nlink > 0) {
    if (S_ISDIR(to.st_mode)) return Errno(EISDIR);
    // Already the same file: renaming one name of a file over another does nothing.
    if (to.st_dev == from.st_dev && to.st_ino == from.st_ino) return {};
  }
  const std::string temp = TempNameFor(target, kLinkSuffix);
  // The file itself, also when `existing` is a link to it.
  auto link = [&] {
    return ::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW);
  };
  if (link() != 0) {
    if (errno != EEXIST) return Errno();
    ::unlink(temp.c_str());
    if (link() != 0) return Errno();
  }
  std::error_code err;
  if (mode) {
    if (to.st_nlink > 0 && (to.st_uid != from.st_uid || to.st_gid != from.st_gid)) {
      (void)::lchown(temp.c_str(), to.st_uid, to.st_gid);  // only a privileged process may
    }
    if (::chmod(temp.c_str(), *mode & 07777) != 0) err = Errno();
  }
  if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = Errno();
  if (err) {
    ::unlink(temp.c_str());
    return err;
  }
  NotePending(FolderOf(target));
  return {};
}

bool LinkUnsupported(const std::error_code& error) {
  const int e = error.value();
  return error.category() == std::generic_category() &&
         (e == EXDEV || e == EPERM || e == EMLINK || e == ENOTSUP || e == EOPNOTSUPP);
}

std::error_code MoveReplacing(const std::string& source, const std::string& target, bool sync) {
  if (::rename(source.c_str(), target.c_str()) == 0) {
    if (sync) {
      // The new name must reach the disk, and the data it names before it.
      int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
      }
      return SyncFolder(FolderOf(target));
    }
    NotePending(FolderOf(target));
    return {};
  }
  if (errno != EXDEV) return Errno();
  int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return Errno();
  struct stat st {};
  ::fstat(from, &st);
  FileReplacement out;
  std::error_code err = out.Begin(target);
  if (!err) err = CopyBytes(from, out.Fd());
  ::close(from);
  if (!err) {
    // The copy keeps the source's times, as a rename does.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.Fd(), times);
  }
  if (!err) err = out.Commit(st.st_mode & 07777, sync);
  if (!err) ::unlink(source.c_str());
  return err;
}

std::error_code SyncCommittedReplacements() {
  std::set<std::string> folders;
  {
    std::lock_guard lock(pending_mu);
    folders.swap(pending);
  }
  // One flush per file system; a folder gone since counts as its parent's.
  std::set<dev_t> flushed;
  std::error_code first;
  for (const std::string& folder : folders) {
    std::string at = folder.empty() ? "." : folder;
    struct stat st {};
    while (::stat(at.c_str(), &st) != 0 && errno == ENOENT && at != "/" && at != ".") {
      at = FolderOf(at);
    }
    if (st.st_nlink > 0 && !flushed.insert(st.st_dev).second) continue;
    std::error_code err = SyncFileSystemOf(at);
    if (err && !first) first = err;
  }
  return first;
}

bool ReplacementsAwaitSync() {
  std::lock_guard lock(pending_mu);
  return !pending.empty();
}

void StartWriteback(int fd) {
  if (fd >= 0) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::error_code SyncFileSystemOf(const std::string& path) {
  std::string at = path.empty() ? "." : path;
  int fd = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == ENOENT && at != "/" && at != ".") {
    at = FolderOf(at);  // gone since: its file system is its parent's
    fd = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return Errno();
  std::error_code err;
  if (::syncfs(fd) != 0) err = Errno();
  ::close(fd);
  return err;
}

std::error_code SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno();
  std::error_code err;
  if (::fsync(fd) != 0) err = Errno();
  ::close(fd);
  return err;
}

std::optional<FileSystemSpace> SpaceOf(const std::string& path) {
  std::string at = path.empty() ? "." : path;
  while (at.size() > 1 && at.back() == '/') at.pop_back();
  struct stat st {};
  while (::stat(at.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    if (at == "/" || at == ".") return std::nullopt;
    at = FolderOf(at);
  }
  struct statvfs vfs {};
  if (::statvfs(at.c_str(), &vfs) != 0) return std::nullopt;
  return FileSystemSpace{static_cast<std::uint64_t>(st.st_dev),
                         static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize};
}

}  // namespace platform
