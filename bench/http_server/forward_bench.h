// The forwarding half of the HTTP benchmark.
#pragma once

#include <chrono>
#include <filesystem>

#include "core/pos/controller/active_proxy.h"

namespace bench {

// A proxy link stand-in that answers every request with a small fixed reply at once.
pos::core::controller::SendFunc EchoSend();

// Forwarded requests per second through the page server at `clients` clients beside the proxy
// client alone with as many callers, both over one link to a plain TLS echo peer, and a bare
// TLS echo of the same frame as the floor; prints one line per case and the ratio.
void RunForwardBench(const std::filesystem::path& work, int clients,
                     std::chrono::milliseconds per_case);

}  // namespace bench
