// Who is at the other end of a loopback TCP connection: the process that holds the peer's
// socket, and whether a process descends from another. Linux reads both from /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <system_error>

namespace platform {

// The process holding the socket whose local port is `peer_port` and whose remote port is
// `our_port` (the other end of our loopback connection). ENOENT when no visible process holds it.
std::expected<pid_t, std::error_code> LoopbackPeerPid(uint16_t our_port, uint16_t peer_port);

// True when `pid` is `ancestor` or one of its descendants (following parent ids).
bool IsSelfOrDescendant(pid_t pid, pid_t ancestor);

// The id of the running process.
pid_t SelfPid();

}  // namespace platform
