#include "platform/owner_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::error_code CreateOwnerOnly(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return {errno, std::generic_category()};
  }
  // The umask may have taken bits away from the owner, too.
  std::error_code ec;
  if (::fchmod(fd, 0600) != 0) ec = {errno, std::generic_category()};
  ::close(fd);
  return ec;
}

}  // namespace platform
