/*
 * Turns Linux file calls into results that carry an error_code, with File as the owner of one
 * descriptor from Open to Close or destruction. Where a call has a fault point, InjectedFault is
 * mostly asked before the system call, so an injected error leaves the disk as it was. Errno() has
 * to follow a failed call directly, before anything else can change errno. RemoveTree,
 * MakeFolderPath, SyncFileSystemOf and SpaceOf are built from the simpler calls and walk down or
 * up a path. The state shared between calls is `no_clone`, which CloneContents reads and fills
 * under its mutex.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "platform/background_flush.h"
#include "platform/errno_code.h"
#include "platform/fault_injection.h"

namespace platform {

namespace {

FileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kFolder;
  if (S_ISLNK(mode)) return FileType::kLink;
  return FileType::kOther;
}

FileInfo InfoFrom(const struct stat& st) {
  FileInfo info;
  info.type = TypeOf(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mode = st.st_mode & 07777;
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.links = static_cast<std::uint64_t>(st.st_nlink);
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  info.accessed = st.st_atim;
  info.modified = st.st_mtim;
  return info;
}

// Repeats a call that a signal interrupted.
template <typename Call>
auto Retry(Call call) {
  // The call must return a negative value and set errno on failure; any other error than EINTR
  // goes back to the caller with errno still set.
  for (;;) {
    auto r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

// The file systems on which a reflink failed as unsupported: not asked again.
std::mutex no_clone_mu;
// Holds device numbers as FileInfo::device gives them; entries stay until the process ends.
std::set<std::uint64_t> no_clone;  // guarded by no_clone_mu

// Removes depth first and keeps going after a failure, so that one stubborn entry doesn't save the
// rest. `st` must come from lstat: a link is then no folder and is unlinked itself. ENOENT may be
// returned for `path` itself; the callers read it as done.
std::error_code RemoveTreeAt(const std::string& path, const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return RemoveFile(path);
  // A folder without write permission keeps its entries: opened up first.
  if ((st.st_mode & S_IRWXU) != S_IRWXU) {
    // Only the owner's bits are added: 0555 becomes 0755. Listing needs read, and removing entries
    // needs write and search permission.
    if (std::error_code err = SetMode(path, (st.st_mode & 07777) | S_IRWXU)) return err;
  }
  // The whole list is read and the folder closed before anything is removed, so the recursion
  // holds no open folder per level and the removals can't disturb the listing.
  auto entries = ListFolder(path);
  if (!entries) return entries.error();
  std::error_code first;
  for (const FolderEntry& e : *entries) {
    const std::string child = path + "/" + e.name;
    struct stat cst {};
    if (::lstat(child.c_str(), &cst) != 0) {
      // An entry that vanished since the listing is what was wanted, so it is no failure.
      if (errno != ENOENT && !first) first = Errno();
      continue;
    }
    std::error_code err = RemoveTreeAt(child, cst);
    if (err && err != std::errc::no_such_file_or_directory && !first) first = err;
  }
  std::error_code err = RemoveFolder(path);
  // After a failed child this is usually "not empty"; `first` is already set then, and the real
  // cause is what the caller gets.
  if (err && err != std::errc::no_such_file_or_directory && !first) first = err;
  return first;
}

}  // namespace

// Works on the text alone: "a/b" gives "a", "/a" gives "/", and "a/b/" gives "a/b", as a final
// slash counts as a separator. "/" and "." give themselves, so loops that climb with it must stop
// there.
std::string FolderOfPath(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::expected<FileInfo, std::error_code> LookAt(const std::string& path, bool follow_link) {
  struct stat st {};
  int rc = follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc == 0) return InfoFrom(st);
  // A dangling link also ends here when it is followed; with `follow_link` false it is found as a
  // kLink.
  if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
  return std::unexpected(Errno());
}

FileInfo InfoOf(const std::string& path, bool follow_link) {
  return LookAt(path, follow_link).value_or(FileInfo{});
}

// The member defaults have set `fd_` to -1 before the assignment runs, so it finds nothing of its
// own to close.
File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    written_ = other.written_;
    path_ = std::move(other.path_);
    // Leaves one owner of the descriptor; otherwise both destructors would close it.
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<File, std::error_code> File::Open(const std::string& path, OpenMode how,
                                                mode_t mode) {
  if (std::error_code err = InjectedFault("open", path)) return std::unexpected(err);
  // Programs started later must not inherit the descriptor.
  int flags = O_CLOEXEC;
  switch (how) {
    case OpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case OpenMode::kCreateNew:
      flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case OpenMode::kCreateOrOpen:
      flags |= O_WRONLY | O_CREAT;
      break;
    case OpenMode::kCreateOrTruncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case OpenMode::kAppendTruncated:
      flags |= O_WRONLY | O_CREAT | O_TRUNC | O_APPEND;
      break;
    case OpenMode::kAppend:
      // Without O_CREAT a missing file is ENOENT. O_APPEND puts each write at the end, whatever
      // Seek did before.
      flags |= O_WRONLY | O_APPEND;
      break;
  }
  const int fd = Retry([&] { return ::open(path.c_str(), flags, mode); });
  if (fd < 0) return std::unexpected(Errno());
  File file;
  file.fd_ = fd;
  // Close asks for an injected fault only when this is set.
  file.written_ = how != OpenMode::kRead;
  file.path_ = path;
  return file;
}

// May give fewer bytes than asked for before the end, so callers loop until 0, as ReadFileBytes
// does.
std::expected<size_t, std::error_code> File::Read(char* data, size_t size) {
  if (std::error_code err = InjectedFault("read", path_)) return std::unexpected(err);
  ssize_t n = Retry([&] { return ::read(fd_, data, size); });
  if (n < 0) return std::unexpected(Errno());
  return static_cast<size_t>(n);
}

std::expected<size_t, std::error_code> File::ReadAt(char* data, size_t size, std::uint64_t offset) {
  if (std::error_code err = InjectedFault("read", path_)) return std::unexpected(err);
  ssize_t n = Retry([&] { return ::pread(fd_, data, size, static_cast<off_t>(offset)); });
  if (n < 0) return std::unexpected(Errno());
  return static_cast<size_t>(n);
}

// The system may take only a part: of 10 bytes it takes 4, and the loop goes on with the other 6.
// After an error some of the bytes may already be in the file.
std::error_code File::Write(std::string_view bytes) {
  if (std::error_code err = InjectedFault("write", path_)) return err;
  while (!bytes.empty()) {
    ssize_t n = Retry([&] { return ::write(fd_, bytes.data(), bytes.size()); });
    if (n < 0) return Errno();
    // No progress without an error would loop forever, so it is reported as an I/O error.
    if (n == 0) return Errno(EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Does not move the position; a file made longer reads as zeros in the added part.
std::error_code File::Truncate(std::uint64_t size) {
  if (std::error_code err = InjectedFault("truncate", path_)) return err;
  if (Retry([&] { return ::ftruncate(fd_, static_cast<off_t>(size)); }) != 0) return Errno();
  return {};
}

std::error_code File::Seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return Errno();
  return {};
}

std::expected<FileInfo, std::error_code> File::Info() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(Errno());
  return InfoFrom(st);
}

std::error_code File::SetMode(mode_t mode) {
  if (std::error_code err = InjectedFault("chmod", path_)) return err;
  // The mask lets a whole st_mode be passed: 0100644 becomes 0644. Unlike at Open, the umask plays
  // no part.
  if (::fchmod(fd_, mode & 07777) != 0) return Errno();
  return {};
}

std::error_code File::SetOwner(uid_t uid, gid_t gid) {
  if (::fchown(fd_, uid, gid) != 0) return Errno();
  return {};
}

std::error_code File::SetTimes(const timespec& accessed, const timespec& modified) {
  if (std::error_code err = InjectedFault("utimes", path_)) return err;
  const timespec times[2] = {accessed, modified};
  if (::futimens(fd_, times) != 0) return Errno();
  return {};
}

std::error_code File::Sync() {
  if (std::error_code err = InjectedFault("fsync", path_)) return err;
  if (Retry([&] { return ::fsync(fd_); }) != 0) return Errno();
  return {};
}

std::error_code File::SyncData() {
  if (std::error_code err = InjectedFault("fdatasync", path_)) return err;
  if (Retry([&] { return ::fdatasync(fd_); }) != 0) return Errno();
  return {};
}

void File::StartWriteback() {
  // Offset 0 with length 0 means from the start to the end of the file. This makes nothing
  // durable; Sync or SyncData is still needed.
  if (fd_ >= 0) (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::error_code File::Close() {
  if (fd_ < 0) return Errno(EBADF);
  // An injected error is noted here, but the descriptor is still closed below, so it can't leak.
  std::error_code err = written_ ? InjectedFault("close", path_) : std::error_code{};
  // Linux has released the descriptor even when close reports EINTR. Repeating the call could
  // close one that another thread has just been given, so Retry isn't used.
  if (::close(fd_) != 0 && !err && errno != EINTR) err = Errno();
  fd_ = -1;
  return err;
}

std::expected<size_t, std::error_code> CopyRange(File& from, File& to, size_t size) {
  if (std::error_code err = InjectedFault("copy", to.Path())) return std::unexpected(err);
  // Null offsets make the kernel use and advance both files' own positions. A call may copy less
  // than `size`, so callers repeat it until it gives 0.
  ssize_t n =
      Retry([&] { return ::copy_file_range(from.Fd(), nullptr, to.Fd(), nullptr, size, 0); });
  if (n < 0) return std::unexpected(Errno());
  return static_cast<size_t>(n);
}

std::error_code CloneContents(File& from, File& to) {
  auto info = to.Info();
  if (!info) return info.error();
  {
    std::lock_guard lock(no_clone_mu);
    // Saves the ioctl where an earlier one failed as unsupported; the caller gets an error that
    // KernelCopyUnsupported accepts and can fall back to copying.
    if (no_clone.contains(info->device)) return Errno(EOPNOTSUPP);
  }
  // Returns before the set is touched, so an injected error is never remembered for the device.
  if (std::error_code err = InjectedFault("clone", to.Path())) return err;
  if (::ioctl(to.Fd(), FICLONE, from.Fd()) == 0) return {};
  std::error_code err = Errno();
  if (KernelCopyUnsupported(err)) {
    // The mutex isn't held during the ioctl. Two threads may both try and both insert, which a set
    // takes without harm.
    std::lock_guard lock(no_clone_mu);
    no_clone.insert(info->device);
  }
  return err;
}

bool KernelCopyUnsupported(const std::error_code& error) {
  const int e = error.value();
  // The numbers below are errno values only in the generic category; an equal number from another
  // category gives false.
  return error.category() == std::generic_category() &&
         (e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == ENOTTY ||
          e == EPERM || e == EBADF);
}

std::expected<std::string, std::error_code> ReadFileBytes(const std::string& path, size_t limit) {
  auto file = File::Open(path, OpenMode::kRead);
  if (!file) return std::unexpected(file.error());
  std::string bytes;
  char block[64 * 1024];
  for (;;) {
    auto n = file->Read(block, sizeof block);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return bytes;
    // Checked before the append, so `bytes` never grows past `limit`. A file of exactly `limit`
    // bytes passes, as the next read gives 0.
    if (bytes.size() + *n > limit) return std::unexpected(Errno(EFBIG));
    bytes.append(block, *n);
  }
}

std::error_code RenamePath(const std::string& from, const std::string& to) {
  if (std::error_code err = InjectedFault("rename", to)) return err;
  if (::rename(from.c_str(), to.c_str()) != 0) return Errno();
  return {};
}

std::error_code LinkPath(const std::string& existing, const std::string& made) {
  if (std::error_code err = InjectedFault("link", made)) return err;
  // The flag is needed because linkat by default would make a second name of the link itself.
  if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, made.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return Errno();
  }
  return {};
}

std::error_code MakeSymlink(const std::string& target, const std::string& path) {
  if (std::error_code err = InjectedFault("symlink", path)) return err;
  if (::symlink(target.c_str(), path.c_str()) != 0) return Errno();
  return {};
}

std::expected<std::string, std::error_code> ReadSymlink(const std::string& path) {
  if (std::error_code err = InjectedFault("readlink", path)) return std::unexpected(err);
  std::string text(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
  if (n < 0) return std::unexpected(Errno());
  // readlink cuts a long text without an error, so a full buffer can't be told from a cut one. The
  // longest text accepted is 4095 bytes.
  if (static_cast<size_t>(n) == text.size()) return std::unexpected(Errno(ENAMETOOLONG));
  text.resize(static_cast<size_t>(n));
  return text;
}

std::error_code RemoveFile(const std::string& path) {
  if (std::error_code err = InjectedFault("unlink", path)) return err;
  if (::unlink(path.c_str()) != 0) return Errno();
  return {};
}

std::error_code RemoveFolder(const std::string& path) {
  if (std::error_code err = InjectedFault("rmdir", path)) return err;
  if (::rmdir(path.c_str()) != 0) return Errno();
  return {};
}

std::error_code RemoveTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? std::error_code{} : Errno();
  }
  std::error_code err = RemoveTreeAt(path, st);
  // Something else may have removed `path` after the lstat; it is gone, which is success.
  return err == std::errc::no_such_file_or_directory ? std::error_code{} : err;
}

std::error_code MakeFolder(const std::string& path, mode_t mode) {
  if (std::error_code err = InjectedFault("mkdir", path)) return err;
  if (::mkdir(path.c_str(), mode) != 0) return Errno();
  return {};
}

std::error_code MakeFolderPath(const std::string& path, mode_t mode) {
  FileInfo info = InfoOf(path);
  if (info.IsFolder()) return {};
  if (info.Exists()) return Errno(EEXIST);
  std::string parent = FolderOfPath(path);
  // Ends the recursion at the root or the current folder. With only "a" there, "a/b/c" first makes
  // "a/b" by recursion, then "c".
  if (parent != path && parent != "." && parent != "/") {
    FileInfo up = InfoOf(parent);
    if (up.Exists() && !up.IsFolder()) return Errno(ENOTDIR);
    if (!up.Exists()) {
      if (std::error_code err = MakeFolderPath(parent, mode)) return err;
    }
  }
  std::error_code err = MakeFolder(path, mode);
  // Also covers a final slash: for "a/b/" the parent "a/b" is made first, and then the path itself
  // already exists.
  if (err == std::errc::file_exists && InfoOf(path).IsFolder()) return {};  // made meanwhile
  return err;
}

std::error_code SetMode(const std::string& path, mode_t mode) {
  if (std::error_code err = InjectedFault("chmod", path)) return err;
  if (::chmod(path.c_str(), mode & 07777) != 0) return Errno();
  return {};
}

std::error_code SetTimes(const std::string& path, const timespec& accessed,
                         const timespec& modified, bool follow_link) {
  if (std::error_code err = InjectedFault("utimes", path)) return err;
  const timespec times[2] = {accessed, modified};
  if (::utimensat(AT_FDCWD, path.c_str(), times, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return Errno();
  }
  return {};
}

std::expected<std::vector<FolderEntry>, std::error_code> ListFolder(const std::string& path) {
  if (std::error_code err = InjectedFault("list", path)) return std::unexpected(err);
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::unexpected(Errno());
  std::vector<FolderEntry> entries;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it must
  // be 0 before each call.
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    FolderEntry entry{name, FileType::kNone, static_cast<std::uint64_t>(e->d_ino)};
    switch (e->d_type) {
      case DT_REG:
        entry.type = FileType::kRegular;
        break;
      case DT_DIR:
        entry.type = FileType::kFolder;
        break;
      case DT_LNK:
        entry.type = FileType::kLink;
        break;
      // Some file systems don't give the type with the entry, so it is looked up. If that fails,
      // the entry is still listed, as kNone.
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          entry.type = TypeOf(st.st_mode);
        }
        break;
      }
      default:
        entry.type = FileType::kOther;
        break;
    }
    entries.push_back(std::move(entry));
    // The fstatat above may have left an error, which would make a normal end look like a failed
    // listing.
    errno = 0;
  }
  // Saved first, as closedir may change errno.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(Errno(err));
  return entries;
}

std::error_code SyncFile(const std::string& path) {
  auto file = File::Open(path, OpenMode::kRead);
  if (!file) return file.error();
  return file->Sync();
}

std::error_code SyncFolder(const std::string& folder) {
  if (std::error_code err = InjectedFault("fsync", folder)) return err;
  // O_DIRECTORY makes anything but a folder fail with ENOTDIR.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno();
  std::error_code err;
  if (Retry([&] { return ::fsync(fd); }) != 0) err = Errno();
  ::close(fd);
  return err;
}

std::error_code SyncFileSystemOf(const std::string& path) {
  std::string at = path.empty() ? "." : path;
  int fd = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
  // With "/a/b" gone, "/a/b/c" is tried, then "/a/b", then "/a", which opens.
  while (fd < 0 && errno == ENOENT && at != "/" && at != ".") {
    at = FolderOfPath(at);  // gone since: its file system is its parent's
    fd = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return Errno();
  std::error_code err = InjectedFault("syncfs", at);
  if (!err && ::syncfs(fd) != 0) err = Errno();
  // What a background flush met since counts here too: this descriptor, opened later, may not
  // be told of it again.
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    // The kept error is taken even when syncfs failed too; the earlier error is then the one
    // returned.
    if (std::error_code kept = TakeBackgroundFlushError(st.st_dev); kept && !err) err = kept;
  }
  ::close(fd);
  return err;
}

std::expected<FileSystemSpace, std::error_code> SpaceOf(const std::string& path) {
  std::string at = path.empty() ? "." : path;
  while (at.size() > 1 && at.back() == '/') at.pop_back();
  struct stat st {};
  // Climbs to the nearest path that exists. Final slashes were dropped above, so each step removes
  // a real name.
  while (::stat(at.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return std::unexpected(Errno());
    if (at == "/" || at == ".") return std::unexpected(Errno());
    at = FolderOfPath(at);
  }
  if (std::error_code err = InjectedFault("statvfs", at)) return std::unexpected(err);
  struct statvfs vfs {};
  if (::statvfs(at.c_str(), &vfs) != 0) return std::unexpected(Errno());
  // f_bavail leaves out blocks reserved for privileged users and counts units of f_frsize: 1000
  // blocks of 4096 are 4096000 bytes. The cast comes first so that the product is made in 64 bits.
  return FileSystemSpace{static_cast<std::uint64_t>(st.st_dev),
                         static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize};
}

}  // namespace platform
