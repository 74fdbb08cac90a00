// The simulator's control interface: a small JSON-over-HTTP server on loopback through which a
// test or a person sets answers and faults, sends pushes and reads what arrived.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "pkg/base/error.h"
#include "pkg/base/log/memory_logger.h"
#include "pkg/transport/http_server.h"
#include "tools/proxy-sim/simulator.h"

namespace proxysim {

class Control {
 public:
  // Listens on `listen` (loopback host:port, port 0 picks one) at once.
  static pos::Result<std::unique_ptr<Control>> Start(Simulator& sim, const std::string& listen);
  ~Control();
  void Stop();
  uint16_t Port() const { return port_; }

 private:
  Control() = default;
  pos::log::NullLogger lg_;
  std::shared_ptr<pos::transport::HttpServer> http_;
  std::thread thread_;
  uint16_t port_ = 0;
};

// Reads a message type given as a JSON number or as text ("0xa0000001" or decimal).
pos::Result<uint32_t> ParseType(const std::string& text);

}  // namespace proxysim
