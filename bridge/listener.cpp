/*
 * Accepts loopback connections on one process-wide acceptor and gathers what is needed to tell who
 * is calling. Get opens the acceptor once, Accept waits on it, then ReadGreeting and PeerPid
 * examine the accepted connection. Accept and ReadGreeting both run the listener's own io_context
 * in the calling thread, so they must take turns rather than overlap.
 */
#include "bridge/listener.h"

#include <fmt/format.h>

#include <functional>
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
    boost::system::error_code ec;
    asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port));
    l->acceptor_.open(ep.protocol(), ec);
    if (!ec) l->acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) l->acceptor_.bind(ep, ec);
    if (!ec) l->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      failure = std::error_code(ec);
      delete l;
      return;
    }
    // Read back from the socket, because port 0 lets the system choose.
    l->port_ = l->acceptor_.local_endpoint().port();
    listener = l;
  });
  if (!listener) return std::unexpected(failure);
  return listener;
}

std::expected<std::shared_ptr<Conn>, std::error_code> SharedListener::Accept(
    const pos::Context& ctx) {
  for (;;) {
    if (ctx.Done()) return std::unexpected(std::error_code());
    // A finished run leaves the io_context stopped; without restart the next run would return at
    // once and no handler would fire.
    io_.restart();
    asio::ip::tcp::socket s(io_);
    boost::system::error_code ec = asio::error::would_block;
    acceptor_.async_accept(s, [&ec](const boost::system::error_code& e) { ec = e; });
    // The end of the context cancels the wait from the thread that ends it.
    uint64_t hook = ctx.OnDone([this] { asio::post(io_, [this] { acceptor_.cancel(); }); });
    io_.run();
    ctx.RemoveOnDone(hook);
    if (ctx.Done()) return std::unexpected(std::error_code());
    // The hook only posts the cancel, so one that arrives late stays queued and can abort the next
    // call's accept. That call's context is still live, so operation_aborted starts the wait
    // again.
    if (ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
        ec == asio::error::operation_aborted) {
      continue;
    }
    if (ec) return std::unexpected(std::error_code(ec));
    return std::make_shared<Conn>(std::move(s));
  }
}

std::pair<std::string, std::string> ReadGreeting(Conn& c, std::chrono::milliseconds timeout) {
  auto& s = c.Socket();
  auto& io = static_cast<asio::io_context&>(s.get_executor().context());
  io.restart();
  std::string buf;
  char tmp[4096];
  asio::steady_timer timer(io, timeout);
  bool done = false;
  // Cancelling the socket makes the pending read fail, which ends the chain of reads; done covers
  // a read that completed just before the cancel.
  timer.async_wait([&](const boost::system::error_code& e) {
    if (e) return;
    done = true;
    boost::system::error_code ignored;
    s.cancel(ignored);
  });
  std::function<void()> more = [&] {
    s.async_read_some(asio::buffer(tmp), [&](const boost::system::error_code& e, size_t n) {
      buf.append(tmp, n);
      if (e || done || buf.find('\n') != std::string::npos) {
        done = true;
        timer.cancel();
        return;
      }
      more();
    });
  };
  more();
  io.run();
  size_t nl = buf.find('\n');
  if (nl == std::string::npos) return {buf, ""};
  // For "a\nbc" the results are "a\n" and "bc".
  return {buf.substr(0, nl + 1), buf.substr(nl + 1)};
}

std::optional<int> PeerPid(Conn& c) {
  boost::system::error_code ec;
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
  // 1500 becomes "1.500" and then "1.5s"; whole seconds were handled above, so trimming zeros
  // stops before the point.
  std::string s = fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0);
  while (s.back() == '0') s.pop_back();
  return s + "s";
}

}  // namespace bridge
