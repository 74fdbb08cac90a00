/*
 * Tests whether a host accepts a TCP connection, by an asynchronous name look-up followed by a
 * non-blocking connect. CanConnectTcp sets one deadline on the steady clock, and both steps wait
 * only for what remains of it, so a slow look-up leaves less time to connect.
 */
#include "platform/tcp_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/curl_session.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll would take a negative time as a wait without end.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The first IPv4 address of the host, looked up within the deadline.
bool LookUp(const std::string& host, Clock::time_point deadline, in_addr* out) {
  // A numeric IPv4 address is converted directly and needs no resolver.
  if (inet_pton(AF_INET, host.c_str(), out) == 1) return true;
  // The request lives on the heap: a look-up that can't be cancelled in time still writes into
  // it after we have given up, so it is left to the resolver then.
  auto* request = new gaicb{};
  auto* hints = new addrinfo{};
  hints->ai_family = AF_INET;
  hints->ai_socktype = SOCK_STREAM;
  // The request keeps only a pointer to the name, so the copy must live as long as the request
  // does.
  auto* name = new std::string(host);
  request->ar_name = name->c_str();
  request->ar_request = hints;
  gaicb* list[1] = {request};
  if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
    delete name;
    delete hints;
    delete request;
    return false;
  }
  for (;;) {
    int left = RemainingMs(deadline);
    // 1500 ms left becomes 1 s and 500,000,000 ns.
    timespec wait{left / 1000, (left % 1000) * 1000000L};
    int rc = gai_suspend(list, 1, &wait);
    // The request's own state decides, since the wait can also end early through a signal.
    if (gai_error(request) != EAI_INPROGRESS) break;
    if (rc == EAI_AGAIN || left == 0) {
      if (gai_cancel(request) != EAI_CANCELED) return false;  // still running: left behind
      break;
    }
  }
  bool found = gai_error(request) == 0 && request->ar_result != nullptr;
  // The address is copied out before the result list that holds it is freed.
  if (found) *out = reinterpret_cast<sockaddr_in*>(request->ar_result->ai_addr)->sin_addr;
  if (request->ar_result != nullptr) freeaddrinfo(request->ar_result);
  delete name;
  delete hints;
  delete request;
  return found;
}

}  // namespace

bool CanConnectTcp(const std::string& host, int port, std::chrono::milliseconds timeout) {
  if (host.empty() || IsInvalidDomainHost(host)) return false;
  const Clock::time_point deadline = Clock::now() + timeout;
  in_addr address{};
  if (!LookUp(host, deadline, &address)) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr = address;
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do {
      // The remaining time is worked out anew after each interruption, so signals cannot extend
      // the deadline.
      rc = ::poll(&p, 1, RemainingMs(deadline));
    } while (rc < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof err;
    // A refused connection also makes the socket ready, so only a pending error of 0 proves
    // success.
    connected = rc == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  ::close(fd);
  return connected;
}

}  // namespace platform
