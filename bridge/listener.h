// The process-wide loopback listener that every engine shares, and the greeting-side helpers of
// one accepted connection.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "bridge/link.h"
#include "pkg/base/asio/asio.h"
#include "pkg/base/context.h"

namespace bridge {

class SharedListener {
 public:
  // The listener, created on the first call on 127.0.0.1:`port` (0: a free port); later calls
  // return it and ignore their port. A failed first creation is returned to every call.
  static std::expected<SharedListener*, std::error_code> Get(int port);
  uint16_t Port() const { return port_; }
  // Sleeps until the next connection arrives or `ctx` ends (then the error is empty). One caller
  // at a time.
  std::expected<std::shared_ptr<Conn>, std::error_code> Accept(const pos::Context& ctx);

 private:
  SharedListener() : acceptor_(io_) {}
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
};

// Reads the first line (through its "\n", or what came before the connection ended or
// `timeout` passed) and the bytes that arrived after it. Not while the reader reads `c`.
std::pair<std::string, std::string> ReadGreeting(Conn& c, std::chrono::milliseconds timeout);
// The process at the other end of a loopback connection.
std::optional<int> PeerPid(Conn& c);
// A duration as "30s", "1.5s" or "200ms".
std::string FormatDuration(std::chrono::milliseconds d);

class Tovarine;
// The engine registered under an app target ID, or none.
Tovarine* LookupTovarine(const std::string& id);

}  // namespace bridge
