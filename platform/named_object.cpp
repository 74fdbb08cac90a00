/*
 * Builds a mutex and an event from abstract Unix sockets, where the kernel allows one binding per
 * name. BoundSocket claims the name for both, so a mutex and an event of the same name also
 * exclude each other. The mutex never listens: holding the bound socket is the lock. The event
 * listens, and a setter connects and sends one byte, which Wait accepts, checks through DrainOne
 * and remembers in set_.
 */
#include "platform/named_object.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/errno_code.h"
#include "platform/login_session.h"

namespace platform {

namespace {

constexpr char kSetByte = 's';

// The abstract address of `name`; its length goes to `len`.
sockaddr_un Address(const std::string& name, socklen_t* len) {
  // The length handed back has to end with the name: zero bytes after it would count as part of an
  // abstract name, and creator and setter must use the same one.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string full = SessionObjectName(name);
  size_t n = std::min(full.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, full.data(), n);  // sun_path[0] stays 0: abstract
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return addr;
}

std::expected<int, std::error_code> BoundSocket(const std::string& name) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Errno(errno));
  socklen_t len;
  sockaddr_un addr = Address(name, &len);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    // Saved first, as close may overwrite errno.
    int e = errno;
    ::close(fd);
    return std::unexpected(Errno(e));
  }
  return fd;
}

}  // namespace

std::string SessionObjectName(const std::string& name) {
  return "corvane/" + name + "/" + std::to_string(::getuid()) + "/" + CurrentLoginSession();
}

std::expected<std::unique_ptr<NamedMutex>, std::error_code> NamedMutex::Create(
    const std::string& name) {
  auto fd = BoundSocket(name);
  if (!fd) {
    if (fd.error() == std::errc::address_in_use) return std::unexpected(Errno(EEXIST));
    return std::unexpected(fd.error());
  }
  return std::unique_ptr<NamedMutex>(new NamedMutex(*fd));
}

NamedMutex::~NamedMutex() { ::close(fd_); }

std::expected<std::unique_ptr<NamedEvent>, std::error_code> NamedEvent::Create(
    const std::string& name) {
  auto fd = BoundSocket(name);
  if (!fd) return std::unexpected(fd.error());
  if (::listen(*fd, 16) != 0) {
    int e = errno;
    ::close(*fd);
    return std::unexpected(Errno(e));
  }
  return std::unique_ptr<NamedEvent>(new NamedEvent(*fd));
}

NamedEvent::~NamedEvent() { ::close(fd_); }

// Reads what a setter wrote (it writes one byte and closes); true when it asked to set.
bool NamedEvent::DrainOne(int conn) {
  pollfd p{conn, POLLIN, 0};
  char b = 0;
  bool set = false;
  // A setter that closes without writing makes read return 0, and one that stays silent costs
  // about 100 ms; neither sets the event.
  if (::poll(&p, 1, 100) > 0 && ::read(conn, &b, 1) == 1) set = b == kSetByte;
  ::close(conn);
  return set;
}

std::expected<bool, std::error_code> NamedEvent::Wait(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!set_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    // The cast cuts towards zero: with a limit of 0 ms and 0.2 ms gone, left is 0 and not
    // negative, so poll still looks once for a waiting setter.
    if (left.count() < 0) break;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Errno(errno));
    }
    if (r == 0) break;
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return std::unexpected(Errno(errno));
    }
    if (DrainOne(conn)) set_ = true;
  }
  return set_;
}

std::error_code NamedEvent::Set(const std::string& name) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Errno(errno);
  socklen_t len;
  sockaddr_un addr = Address(name, &len);
  std::error_code err;
  // connect succeeds as soon as the event's backlog has room, so the owner need not be inside
  // Wait; the byte stays queued until it is.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    err = Errno(errno);
  } else if (::send(fd, &kSetByte, 1, MSG_NOSIGNAL) != 1) {
    err = Errno(errno);
  }
  ::close(fd);
  return err;
}

}  // namespace platform
