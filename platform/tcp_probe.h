// Whether a TCP connection to a host can be made (the stand-in for the Windows Sockets look-up
// and connect of the updater's connection check).
#pragma once

#include <chrono>
#include <string>

namespace platform {

// Looks the host name up (IPv4) and connects to the first address at `port`, both within
// `timeout` in all; closes the connection at once. False when the look-up or the connection
// failed or took too long. A host under ".invalid" is false without a look-up.
bool CanConnectTcp(const std::string& host, int port, std::chrono::milliseconds timeout);

}  // namespace platform
