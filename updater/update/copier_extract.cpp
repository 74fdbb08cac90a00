#include "updater/update/copier_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "updater/copier/copier_resource.h"
#include "updater/core/native_path.h"

namespace brelvo {

bool WriteCopierProgram(const std::string& path) {
  std::string target = ToNativePath(path);
  std::string temp = target + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  auto bytes = CopierProgram();
  const std::uint8_t* data = bytes.data();
  size_t left = bytes.size();
  bool ok = true;
  while (ok && left > 0) {
    ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      data += n;
      left -= static_cast<size_t>(n);
    }
  }
  ok = ok && fchmod(fd, S_IRWXU) == 0;
  ok = close(fd) == 0 && ok;
  // rename replaces a link placed at the path instead of writing through it.
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace brelvo
