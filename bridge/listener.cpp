#include "bridge/listener.h"

#include <fmt/format.h>

#include <mutex>
#include <thread>

#include "platform/socket_owner.h"

namespace bridge {

std::expected<SharedListener*, std::error_code> SharedListener::Get(int port) {
  static std::once_flag once;
  static SharedListener* listener = nullptr;
  static std::error_code failure;
  std::call_once(once, [port] {
    auto* l = new SharedListener();  // lives as long as the process
    asio::error_code ec;
    asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port));
    l->acceptor_.open(ep.protocol(), ec);
    if (!ec) l->acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) l->acceptor_.bind(ep, ec);
    if (!ec) l->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) l->acceptor_.non_blocking(true, ec);
    if (ec) {
      failure = ec;
      delete l;
      return;
    }
    l->port_ = l->acceptor_.local_endpoint().port();
    listener = l;
  });
  if (!listener) return std::unexpected(failure);
  return listener;
}

std::expected<std::shared_ptr<Conn>, std::error_code> SharedListener::Accept(
    const pos::Context& ctx, const std::atomic<bool>& stop) {
  while (!ctx.Done() && !stop.load()) {
    asio::ip::tcp::socket s(io_);
    asio::error_code ec;
    acceptor_.accept(s, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ctx.WaitFor(std::chrono::milliseconds(20));
      continue;
    }
    if (ec == asio::error::connection_aborted || ec == asio::error::interrupted) continue;
    if (ec) return std::unexpected(ec);
    s.non_blocking(false, ec);
    return std::make_shared<Conn>(std::move(s));
  }
  return std::unexpected(std::error_code());
}

std::pair<std::string, std::string> ReadGreeting(Conn& c, std::chrono::milliseconds timeout) {
  auto& s = c.Socket();
  asio::error_code ec;
  s.non_blocking(true, ec);
  std::string buf;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t nl = std::string::npos;
  while ((nl = buf.find('\n')) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    char tmp[4096];
    size_t n = s.read_some(asio::buffer(tmp), ec);
    buf.append(tmp, n);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (ec) break;
  }
  s.non_blocking(false, ec);
  if (nl == std::string::npos) return {buf, ""};
  return {buf.substr(0, nl + 1), buf.substr(nl + 1)};
}

std::optional<int> PeerPid(Conn& c) {
  asio::error_code ec;
  auto local = c.Socket().local_endpoint(ec);
  if (ec) return std::nullopt;
  auto remote = c.Socket().remote_endpoint(ec);
  if (ec || !remote.address().is_loopback()) return std::nullopt;
  auto pid = platform::LoopbackPeerPid(local.port(), remote.port());
  if (!pid) return std::nullopt;
  return static_cast<int>(*pid);
}

std::string FormatDuration(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  std::string s = fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0);
  while (s.back() == '0') s.pop_back();
  return s + "s";
}

}  // namespace bridge
