#include "platform/durable_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/background_flush.h"
#include "platform/errno_code.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "platform/replace_file.h"

namespace platform {

std::error_code WriteFileDurably(const std::string& path, std::string_view bytes, mode_t new_mode) {
  FileReplacement out;
  std::error_code err = out.Begin(path);
  if (!err) err = out.Output().Write(bytes);
  if (err) return err;  // the temporary file goes with `out`
  if ((err = out.Commit(out.Replaced() ? out.Replaced()->mode : new_mode, /*sync=*/true))) {
    return err;
  }
  return SyncFolder(FolderOfPath(out.Target()));
}

DurableTree::DurableTree(DurableTree&& other) noexcept { *this = std::move(other); }

DurableTree& DurableTree::operator=(DurableTree&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    root_ = std::move(other.root_);
  }
  return *this;
}

DurableTree::~DurableTree() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<DurableTree, std::error_code> DurableTree::Begin(const std::string& root) {
  std::string at = root.empty() ? "." : root;
  // The descriptor is opened now, so that the error sequence that syncfs reads from it counts
  // every write-back error from this moment on, whoever else flushes meanwhile.
  int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && (errno == ENOENT || errno == ENOTDIR) && at != "/" && at != ".") {
    at = FolderOfPath(at);  // not made yet: its file system is its parent's
    fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return std::unexpected(Errno());
  DurableTree tree;
  tree.fd_ = fd;
  tree.root_ = root;
  return tree;
}

std::error_code DurableTree::Sync() {
  if (fd_ < 0) return Errno(EBADF);
  if (std::error_code err = InjectedFault("syncfs", root_)) return err;
  if (::syncfs(fd_) != 0) return Errno();
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Errno();
  return TakeBackgroundFlushError(st.st_dev);
}

}  // namespace platform
