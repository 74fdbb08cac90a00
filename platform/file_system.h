// The file system as the updater uses it: one checked call for each open, read, write, copy,
// rename, link, remove, attribute change, flush and space query. Paths are native ("/"
// separators). Every call that can fail says so in its result, and the result must be used.
// Each of these calls (but the look-ups) passes the test seam of fault_injection.h first.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

enum class FileType { kNone, kRegular, kFolder, kLink, kOther };

// What lies at a path (or an open file). kNone: nothing is there.
struct FileInfo {
  FileType type = FileType::kNone;
  std::uint64_t size = 0;
  mode_t mode = 0;  // permission bits (07777)
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  timespec accessed{};
  timespec modified{};

  bool Exists() const { return type != FileType::kNone; }
  bool IsRegular() const { return type == FileType::kRegular; }
  bool IsFolder() const { return type == FileType::kFolder; }
  bool IsLink() const { return type == FileType::kLink; }
  // The same file as `other` (one inode).
  bool SameFile(const FileInfo& other) const {
    return Exists() && device == other.device && inode == other.inode;
  }
};

// What lies at `path`, its final link followed unless `follow_link` is false. Nothing there (or
// a missing folder on the way) is an info of type kNone, not an error.
[[nodiscard]] std::expected<FileInfo, std::error_code> LookAt(const std::string& path,
                                                              bool follow_link = true);
// The same, with a failure read as nothing there: for callers that only ask what is there.
[[nodiscard]] FileInfo InfoOf(const std::string& path, bool follow_link = true);

enum class OpenMode {
  kRead,              // an existing file, read from its start
  kCreateNew,         // a new file for writing; EEXIST when anything is at the path (a link too)
  kCreateOrOpen,      // for writing, made when missing, kept as it is when there
  kCreateOrTruncate,  // for writing, made when missing, emptied when there
  kAppendTruncated,   // for writing at its end only, made when missing, emptied when there
  kAppend,            // an existing file, for writing at its end only
};

// An open file, closed with the object (a close that is not asked for reports nothing).
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens `path`; a file made anew gets `mode` (less the umask).
  [[nodiscard]] static std::expected<File, std::error_code> Open(const std::string& path,
                                                                 OpenMode how, mode_t mode = 0666);

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  // For the other calls of this layer.
  int Fd() const { return fd_; }

  // Reads at most `size` bytes at the current position (0 at the end).
  [[nodiscard]] std::expected<size_t, std::error_code> Read(char* data, size_t size);
  // Reads at most `size` bytes at `offset` (0 at the end); the position does not move.
  [[nodiscard]] std::expected<size_t, std::error_code> ReadAt(char* data, size_t size,
                                                              std::uint64_t offset);
  // Writes all of `bytes` at the current position (the end, for kAppendTruncated).
  [[nodiscard]] std::error_code Write(std::string_view bytes);
  [[nodiscard]] std::error_code Truncate(std::uint64_t size);
  [[nodiscard]] std::error_code Seek(std::uint64_t offset);
  [[nodiscard]] std::expected<FileInfo, std::error_code> Info() const;
  [[nodiscard]] std::error_code SetMode(mode_t mode);
  // Gives the file another owner and group (only a privileged process may).
  [[nodiscard]] std::error_code SetOwner(uid_t uid, gid_t gid);
  [[nodiscard]] std::error_code SetTimes(const timespec& accessed, const timespec& modified);
  // Flushes the file's data and its attributes to the disk.
  [[nodiscard]] std::error_code Sync();
  // Flushes the file's data (and the size) to the disk.
  [[nodiscard]] std::error_code SyncData();
  // Starts writing the file's data to the disk without waiting for it, so that a later flush has
  // less to wait for. Only a hint.
  void StartWriteback();
  // Closes the file; what the system reports at the close of a written file is the result.
  [[nodiscard]] std::error_code Close();

 private:
  int fd_ = -1;
  bool written_ = false;  // opened for writing
  std::string path_;
};

// Copies up to `size` bytes from `from`'s position to `to`'s in the kernel; 0 at `from`'s end.
// EXDEV, EINVAL, ENOSYS, EOPNOTSUPP when these two files can't be copied so (copy through a
// buffer then).
[[nodiscard]] std::expected<size_t, std::error_code> CopyRange(File& from, File& to, size_t size);
// Makes `to` (empty) share the whole of `from`'s data (a reflink) on file systems that can;
// EOPNOTSUPP (and the like) where they can't, or where this process found so before.
[[nodiscard]] std::error_code CloneContents(File& from, File& to);
// Whether an error of CopyRange or CloneContents only means that the kernel can't do it for
// these two files.
bool KernelCopyUnsupported(const std::error_code& error);

// Reads the whole of a regular file (at most `limit` bytes; EFBIG when it is longer).
[[nodiscard]] std::expected<std::string, std::error_code> ReadFileBytes(const std::string& path,
                                                                        size_t limit = size_t{1}
                                                                                       << 30);

// Renames `from` to `to`, replacing a file at `to`.
[[nodiscard]] std::error_code RenamePath(const std::string& from, const std::string& to);
// Makes `made` a second name of the file `existing` (a link at `existing` followed).
[[nodiscard]] std::error_code LinkPath(const std::string& existing, const std::string& made);
// Makes a symbolic link at `path` that holds `target`.
[[nodiscard]] std::error_code MakeSymlink(const std::string& target, const std::string& path);
// The text of the symbolic link at `path`.
[[nodiscard]] std::expected<std::string, std::error_code> ReadSymlink(const std::string& path);
// Removes the file (or symbolic link) at `path`; ENOENT when nothing is there.
[[nodiscard]] std::error_code RemoveFile(const std::string& path);
// Removes the empty folder at `path`; ENOTEMPTY (or EEXIST) when it holds anything.
[[nodiscard]] std::error_code RemoveFolder(const std::string& path);
// Removes what lies at `path`: a folder with everything below it (folders without write
// permission are opened up first), a file or a link (never followed). Nothing there is no error;
// the first failure is the result, after the rest was tried.
[[nodiscard]] std::error_code RemoveTree(const std::string& path);
// Makes the folder `path` (its parent must exist); EEXIST when anything is there.
[[nodiscard]] std::error_code MakeFolder(const std::string& path, mode_t mode = 0777);
// Makes the folder `path` with every missing parent (each made with `mode`); a folder already
// there is no error, anything else there is EEXIST (ENOTDIR on the way).
[[nodiscard]] std::error_code MakeFolderPath(const std::string& path, mode_t mode = 0777);
// Gives the file at `path` (a link followed) the permission bits `mode`.
[[nodiscard]] std::error_code SetMode(const std::string& path, mode_t mode);
// A time that SetTimes leaves as it is.
inline constexpr timespec kTimeKept{0, UTIME_OMIT};
// Gives what lies at `path` these times (kTimeKept keeps one); a final link is changed itself
// unless `follow_link`.
[[nodiscard]] std::error_code SetTimes(const std::string& path, const timespec& accessed,
                                       const timespec& modified, bool follow_link = true);

// One entry of a folder ("." and ".." left out).
struct FolderEntry {
  std::string name;
  FileType type = FileType::kNone;  // what the entry is (its link not followed)
  std::uint64_t inode = 0;
};
// The entries of the folder `path`, in the order the file system gives them.
[[nodiscard]] std::expected<std::vector<FolderEntry>, std::error_code> ListFolder(
    const std::string& path);

// Flushes the file at `path` (its data and attributes) to the disk.
[[nodiscard]] std::error_code SyncFile(const std::string& path);
// Flushes a folder's entries (names made, renamed or removed in it) to the disk.
[[nodiscard]] std::error_code SyncFolder(const std::string& folder);
// Flushes the file system that holds `path` (or its nearest existing parent): everything written
// to it is durable.
[[nodiscard]] std::error_code SyncFileSystemOf(const std::string& path);

// The file system that holds `path`, or its nearest existing parent: its identity and the bytes
// that the process may still use on it.
struct FileSystemSpace {
  std::uint64_t device = 0;
  std::uint64_t available = 0;
};
[[nodiscard]] std::expected<FileSystemSpace, std::error_code> SpaceOf(const std::string& path);

// The folder part of a native path ("." without a separator, "/" for a file of the root).
std::string FolderOfPath(const std::string& path);

}  // namespace platform
