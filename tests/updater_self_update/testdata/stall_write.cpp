// Preloaded into a program: the first write(2) into a file whose path holds STALL_WRITE_PATH_PART
// writes at most 4 KiB and then never returns, so that a test can end the program in the middle
// of writing that file. Other writes pass unchanged.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  const char* part = getenv("STALL_WRITE_PATH_PART");
  if (part != nullptr && *part != '\0') {
    char link[64];
    char path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n > 0) {
      path[n] = '\0';
      if (strstr(path, part) != nullptr) {
        (void)real(fd, data, size < 4096 ? size : 4096);
        for (;;) pause();
      }
    }
  }
  return real(fd, data, size);
}
