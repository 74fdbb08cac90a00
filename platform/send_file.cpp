/*
 * Opens files confined to a folder and writes them, or plain buffers, to sockets. OpenFolder gives
 * the descriptor that OpenBeneath resolves relative paths against, through openat2 or, where the
 * kernel lacks it, a path comparison. Both openers end in Described, which wraps the descriptor
 * with its size and kind. The send functions make one successful system call at most and report
 * partial progress, so the caller loops.
 */
#include "platform/send_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <utility>

#include "platform/errno_code.h"

namespace platform {

namespace {

// Takes ownership of `fd`: it ends up in the OpenFile or is closed here. The size is a snapshot
// from this moment.
std::expected<OpenFile, std::error_code> Described(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno.
    int e = errno;
    ::close(fd);
    return std::unexpected(Errno(e));
  }
  return OpenFile(fd, static_cast<uint64_t>(st.st_size), S_ISDIR(st.st_mode), S_ISREG(st.st_mode));
}

// Where the kernel has no openat2: resolve the whole path and check that it stays below.
std::expected<OpenFile, std::error_code> OpenBeneathByPath(const OpenFile& folder,
                                                           const std::string& rel) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path base = fs::read_symlink("/proc/self/fd/" + std::to_string(folder.fd()), ec);
  if (ec) return std::unexpected(ec);
  // Tolerates a missing tail, so a path that does not exist gets its ENOENT from open below.
  fs::path real = fs::weakly_canonical(base / rel, ec);
  if (ec) return std::unexpected(ec);
  auto b = base.begin();
  auto r = real.begin();
  // Compares whole components, not characters: with base /srv/www, /srv/www2/a fails at www2
  // although the strings share a prefix.
  for (; b != base.end(); ++b, ++r) {
    if (r == real.end() || *b != *r) return std::unexpected(Errno(EXDEV));
  }
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Errno(errno));
  return Described(fd);
}

}  // namespace

OpenFile::OpenFile(OpenFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), size_(o.size_), dir_(o.dir_), regular_(o.regular_) {}

OpenFile& OpenFile::operator=(OpenFile&& o) noexcept {
  // Without this check a self-move would close the descriptor it is meant to keep.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    size_ = o.size_;
    dir_ = o.dir_;
    regular_ = o.regular_;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<OpenFile, std::error_code> OpenFolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Errno(errno));
  return Described(fd);
}

std::expected<OpenFile, std::error_code> OpenBeneath(const OpenFile& folder,
                                                     const std::string& rel) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // openat2 refuses an empty path, so "." stands for the folder itself.
  const char* p = rel.empty() ? "." : rel.c_str();
  long fd = ::syscall(SYS_openat2, folder.fd(), p, &how, sizeof how);
  // Only ENOSYS falls back; a refusal such as EXDEV stays final.
  if (fd < 0 && errno == ENOSYS) return OpenBeneathByPath(folder, rel);
  if (fd < 0) return std::unexpected(Errno(errno));
  return Described(static_cast<int>(fd));
}

std::expected<size_t, std::error_code> SendFileSome(int sock, const OpenFile& file,
                                                    uint64_t& offset, size_t count) {
  // sendfile advances this copy and leaves the descriptor's own position alone; `offset` changes
  // only on success.
  off_t off = static_cast<off_t>(offset);
  for (;;) {
    ssize_t n = ::sendfile(sock, file.fd(), &off, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Errno(errno));
    offset = static_cast<uint64_t>(off);
    return static_cast<size_t>(n);
  }
}

std::expected<size_t, std::error_code> SendSome(int sock, const void* data, size_t len, bool more) {
  for (;;) {
    ssize_t n = ::send(sock, data, len, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Errno(errno == EWOULDBLOCK ? EAGAIN : errno));
    return static_cast<size_t>(n);
  }
}

std::error_code LimitUnsent(int sock, size_t bytes) {
  // The option takes an int, so 3 GiB is clamped to 2147483647 instead of turning negative.
  int v = static_cast<int>(std::min<size_t>(bytes, INT_MAX));
  if (::setsockopt(sock, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &v, sizeof v) != 0) return Errno(errno);
  return {};
}

}  // namespace platform
