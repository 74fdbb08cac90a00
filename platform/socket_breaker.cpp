/*
 * Duplicates a socket's descriptor so that the connection can be shut down independently of the
 * descriptor's owner.
 */
#include "platform/socket_breaker.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace platform {

SocketBreaker::SocketBreaker(int fd) {
  // A failed duplication returns -1, the same value that marks an empty hold.
  if (fd >= 0) fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

SocketBreaker::SocketBreaker(SocketBreaker&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

SocketBreaker& SocketBreaker::operator=(SocketBreaker&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

SocketBreaker::~SocketBreaker() {
  if (fd_ >= 0) ::close(fd_);
}

void SocketBreaker::Break() const {
  // Shutdown acts on the shared socket, whereas closing the duplicate would leave the connection
  // open.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace platform
