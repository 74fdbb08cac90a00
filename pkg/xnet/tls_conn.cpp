#include "pkg/xnet/tls_conn.h"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>

#include "pkg/xnet/errors.h"

namespace pos::xnet {

namespace {

bool IsIpLiteral(const std::string& host) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

Error IoError(const boost::system::error_code& ec, std::string_view op) {
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return ErrEOF;
  if (ec.category() == boost::system::system_category() && ec.value() != 0) {
    return Error::FromErrno(ec.value(), op);
  }
  return Error(fmt::format("{}: {}", op, ec.message()));
}

Result<std::shared_ptr<asio::ssl::context>> NewClientContext(const ClientTls& tls) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  if (tls.VerifyCert) {
    ctx->set_default_verify_paths(ec);
    if (ec) return Fail(Error(fmt::format("tls: load the system trust store: {}", ec.message())));
    if (!tls.CaFile.empty()) {
      ctx->load_verify_file(tls.CaFile, ec);
      if (ec) {
        return Fail(Error(fmt::format("tls: load CA file {}: {}", tls.CaFile, ec.message())));
      }
    }
    ctx->set_verify_mode(asio::ssl::verify_peer);
  } else {
    ctx->set_verify_mode(asio::ssl::verify_none);
  }
  return ctx;
}

Result<std::shared_ptr<asio::ssl::context>> NewServerContext(const std::string& cert_file,
                                                             const std::string& key_file) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  boost::system::error_code ec;
  ctx->use_certificate_chain_file(cert_file, ec);
  if (ec) return Fail(Error(fmt::format("tls: certificate {}: {}", cert_file, ec.message())));
  ctx->use_private_key_file(key_file, asio::ssl::context::pem, ec);
  if (ec) return Fail(Error(fmt::format("tls: private key {}: {}", key_file, ec.message())));
  return ctx;
}

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return Fail(Error(fmt::format("address {}: missing port", address)));
  }
  std::string host(address.substr(0, colon));
  std::string port(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (port.empty()) return Fail(Error(fmt::format("address {}: missing port", address)));
  return std::make_pair(host, port);
}

TlsConn::TlsConn(std::shared_ptr<asio::ssl::context> ctx)
    : ctx_(std::move(ctx)), work_(asio::make_work_guard(io_)), stream_(io_, *ctx_) {}

void TlsConn::StartThread() {
  thread_ = std::thread([this] { io_.run(); });
}

TlsConn::~TlsConn() {
  (void)Close();
  Stop();
}

void TlsConn::Stop() {
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

boost::system::error_code TlsConn::CloseSocket() {
  boost::system::error_code ignored, ec;
  auto& sock = stream_.lowest_layer();
  sock.cancel(ignored);
  sock.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  sock.close(ec);
  return ec;
}

void TlsConn::SetRemote() {
  boost::system::error_code ec;
  auto ep = stream_.lowest_layer().remote_endpoint(ec);
  if (!ec) {
    remote_ip_ = ep.address().to_string();
    remote_port_ = std::to_string(ep.port());
  }
}

Error TlsConn::HandshakeError(const boost::system::error_code& ec) const {
  long res = SSL_get_verify_result(const_cast<Stream&>(stream_).native_handle());
  if (res != X509_V_OK) {
    return Error(fmt::format("tls handshake: certificate verify failed: {}",
                             X509_verify_cert_error_string(res)));
  }
  return Wrap("tls handshake", IoError(ec, "handshake"));
}

template <class Op>
boost::system::error_code TlsConn::RunTimed(Op op, Duration deadline, bool& timed_out) {
  struct State {
    explicit State(asio::io_context& io) : timer(io) {}
    std::promise<boost::system::error_code> done;
    asio::steady_timer timer;
    std::atomic<bool> fired{false};
  };
  auto st = std::make_shared<State>(io_);
  auto fut = st->done.get_future();
  asio::post(io_, [this, st, op = std::move(op), deadline]() mutable {
    if (deadline.count() > 0) {
      st->timer.expires_after(deadline);
      st->timer.async_wait([this, st](const boost::system::error_code& ec) {
        if (ec) return;
        st->fired = true;
        boost::system::error_code ignored;
        stream_.lowest_layer().cancel(ignored);
      });
    }
    op([st](const boost::system::error_code& ec) {
      st->timer.cancel();
      st->done.set_value(ec);
    });
  });
  boost::system::error_code ec = fut.get();
  timed_out = st->fired.load();
  return ec;
}

Result<std::unique_ptr<TlsConn>> TlsConn::Dial(std::shared_ptr<asio::ssl::context> ctx,
                                               const std::string& address, bool verify,
                                               Duration limit) {
  auto hp = SplitHostPort(address);
  if (!hp) return Fail(hp.error());
  const auto& [host, port] = *hp;
  std::unique_ptr<TlsConn> c(new TlsConn(std::move(ctx)));
  SSL* ssl = c->stream_.native_handle();
  if (verify) {
    if (IsIpLiteral(host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
      SSL_set1_host(ssl, host.c_str());
    }
  }
  if (!IsIpLiteral(host)) SSL_set_tlsext_host_name(ssl, host.c_str());
  c->StartThread();

  asio::ip::tcp::resolver resolver(c->io_);
  boost::system::error_code rec;
  auto endpoints = resolver.resolve(host, port, rec);
  if (rec) return Fail(Error(fmt::format("dial tcp {}: {}", address, rec.message())));

  bool timed_out = false;
  auto connected = std::make_shared<std::atomic<bool>>(false);
  boost::system::error_code ec = c->RunTimed(
      [conn = c.get(), endpoints, connected](auto done) {
        asio::async_connect(
            conn->stream_.lowest_layer(), endpoints,
            [conn, done, connected](const boost::system::error_code& ec, const auto&) {
              if (ec) return done(ec);
              *connected = true;
              // Frames are written whole; waiting to merge them only adds delay.
              boost::system::error_code ignored;
              conn->stream_.lowest_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
              conn->stream_.async_handshake(asio::ssl::stream_base::client, done);
            });
      },
      limit, timed_out);
  if (timed_out) return Fail(Wrap(fmt::format("dial tcp {}", address), ErrIOTimeout));
  if (ec && !*connected) {
    return Fail(Wrap(fmt::format("dial tcp {}", address), IoError(ec, "connect")));
  }
  if (ec) return Fail(c->HandshakeError(ec));
  c->SetRemote();
  return c;
}

Result<std::unique_ptr<TlsConn>> TlsConn::Accept(std::shared_ptr<asio::ssl::context> ctx,
                                                 asio::ip::tcp protocol,
                                                 asio::ip::tcp::socket::native_handle_type fd,
                                                 Duration limit) {
  std::unique_ptr<TlsConn> c(new TlsConn(std::move(ctx)));
  boost::system::error_code ec;
  c->stream_.lowest_layer().assign(protocol, fd, ec);
  if (ec) return Fail(IoError(ec, "accept"));
  c->stream_.lowest_layer().set_option(asio::ip::tcp::no_delay(true), ec);
  c->StartThread();
  c->SetRemote();
  bool timed_out = false;
  ec = c->RunTimed(
      [conn = c.get()](auto done) {
        conn->stream_.async_handshake(asio::ssl::stream_base::server, done);
      },
      limit, timed_out);
  if (timed_out) return Fail(Wrap("tls handshake", ErrIOTimeout));
  if (ec) return Fail(Wrap("tls handshake", IoError(ec, "handshake")));
  return c;
}

Status TlsConn::Close() {
  std::lock_guard lk(close_mu_);
  if (closed_) return {};
  closed_ = true;
  boost::system::error_code ec;
  if (!thread_.joinable() || OnIoThread() || io_.stopped()) {
    ec = CloseSocket();
  } else {
    std::promise<boost::system::error_code> done;
    auto fut = done.get_future();
    asio::post(io_, [this, &done] { done.set_value(CloseSocket()); });
    ec = fut.get();
  }
  if (ec) return Fail(IoError(ec, "close"));
  return {};
}

}  // namespace pos::xnet
