// Preloaded by whole-program tests: every name asked of the resolver is appended, as one line
// "<program name> <host>", to the file named by CORVANE_RESOLVER_LOG before it is resolved.
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Note(const char* host) {
  const char* path = std::getenv("CORVANE_RESOLVER_LOG");
  if (path == nullptr || host == nullptr) return;
  int saved = errno;
  char exe[512];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = '\0';
  const char* base = std::strrchr(exe, '/');
  std::string line = std::string(base ? base + 1 : exe) + " " + host + "\n";
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }
  errno = saved;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  using Fn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  Note(node);
  return real(node, service, hints, res);
}

extern "C" struct hostent* gethostbyname(const char* name) {
  using Fn = struct hostent* (*)(const char*);
  static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "gethostbyname"));
  Note(name);
  return real(name);
}
