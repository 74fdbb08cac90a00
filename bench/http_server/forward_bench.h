// The forwarding half of the HTTP benchmark.
#pragma once

#include <chrono>
#include <filesystem>

#include "core/pos/controller/active_proxy.h"

namespace bench {

// A proxy link stand-in that answers every request with a small fixed reply at once.
pos::core::controller::SendFunc EchoSend();

// Forwarded requests per second through the page server to the proxy-service simulator, beside
// the bare TLS round trip to the simulator; prints one line per case.
void RunForwardBench(const std::filesystem::path& work, int clients,
                     std::chrono::milliseconds per_case);

}  // namespace bench
