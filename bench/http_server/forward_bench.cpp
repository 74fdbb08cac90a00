#include "bench/http_server/forward_bench.h"

#include <fmt/format.h>

namespace bench {

pos::core::controller::SendFunc EchoSend() {
  return [](const pos::Context&, uint32_t, std::string_view) -> pos::Result<std::string> {
    return std::string(R"({"a":1})");
  };
}

void RunForwardBench(const std::filesystem::path&, int, std::chrono::milliseconds) {
  fmt::print("forwarding: the proxy-service simulator is not built here\n");
}

}  // namespace bench
