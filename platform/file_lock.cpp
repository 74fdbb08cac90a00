/*
 * Takes an exclusive advisory lock on a file, creating it if needed, without waiting for another
 * holder; the object owns the descriptor and so the lock.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::expected<std::unique_ptr<FileLock>, std::error_code> FileLock::TryTake(
    const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  int taken;
  do {
    taken = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (taken != 0 && errno == EINTR);
  if (taken != 0) {
    // Saves the error before close can change errno.
    const int e = errno == EWOULDBLOCK ? EAGAIN : errno;
    ::close(fd);
    return std::unexpected(std::error_code(e, std::generic_category()));
  }
  return std::unique_ptr<FileLock>(new FileLock(fd));
}

// Closing the descriptor gives up the lock; the file itself stays.
FileLock::~FileLock() { ::close(fd_); }

}  // namespace platform
