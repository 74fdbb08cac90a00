/*
 * Builds TLS connections in which OpenSSL touches only memory, while the socket is read and
 * written by this code. Dial and Accept create the connection, start its I/O thread and block
 * until the handshake there ends. Outgoing plaintext is encrypted into made_ under mu_, moved to
 * out_ under out_mu_ and written by the calling thread; the I/O thread takes over when the socket
 * is full. Incoming bytes land in raw_, are exposed to OpenSSL through received_, and are
 * decrypted by AsyncRead, which must use up one batch before it reads the next. Where both locks
 * are held, mu_ is taken first.
 */
#include "pkg/xnet/tls_conn.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>

#include "pkg/xnet/errors.h"
#include "platform/send_file.h"

namespace pos::xnet {

namespace {

// The most a client socket holds unsent (see Dial).
constexpr size_t kUnsentLimit = 64 * 1024;

bool IsIpLiteral(const std::string& host) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

// The write side of OpenSSL's state: the records it makes are appended to the string that the
// BIO's data points at, with no buffer of OpenSSL's own in between.
int SinkWrite(BIO* b, const char* data, int len) {
  // The string takes all len bytes, so OpenSSL sees neither a short write nor a retry on this
  // side, even when the socket is full.
  static_cast<std::string*>(BIO_get_data(b))->append(data, static_cast<size_t>(len));
  return len;
}

// OpenSSL flushes its write BIO during the handshake and treats a result of 0 as unfinished, so
// the flush must answer 1 although there is nothing to push.
long SinkCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

// BIO_new calls this; BIO_read and BIO_write refuse a BIO that is not marked initialised.
int MarkReady(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

// The read side: OpenSSL reads the records straight from the bytes the socket gave, which the
// BIO's data (a TlsConn::Received) points at; when they are used up it asks for more.
int SourceRead(BIO* b, char* out, int len) {
  auto* in = static_cast<TlsConn::Received*>(BIO_get_data(b));
  // A retry flag left by an earlier empty read would make SSL_get_error report a later, real
  // failure as a wish for more input.
  BIO_clear_retry_flags(b);
  // With 100 bytes received and pos at 98, a request for 5 gets 2 and the next one finds n at 0.
  size_t n = std::min(static_cast<size_t>(len), in->len - in->pos);
  if (n == 0) {
    // Without the retry flag OpenSSL would take the empty window for a failed read, not for
    // SSL_ERROR_WANT_READ, on which the handshake and Decrypt rely.
    BIO_set_retry_read(b);
    return -1;
  }
  std::memcpy(out, in->data + in->pos, n);
  in->pos += n;
  return static_cast<int>(n);
}

long SourceCtrl(BIO* b, int cmd, long, void*) {
  auto* in = static_cast<TlsConn::Received*>(BIO_get_data(b));
  // Other commands except the flush get 0, BIO_CTRL_EOF among them, so a used-up window is not
  // mistaken for the end of the stream.
  if (cmd == BIO_CTRL_PENDING) return static_cast<long>(in->len - in->pos);
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

// A BIO method of the program's own; made once, kept for the life of the process.
BIO_METHOD* NewMethod(const char* name, int (*read)(BIO*, char*, int),
                      int (*write)(BIO*, const char*, int), long (*ctrl)(BIO*, int, long, void*)) {
  BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, name);
  // A null direction stays unset: the source cannot be written and the sink cannot be read.
  if (read != nullptr) BIO_meth_set_read(m, read);
  if (write != nullptr) BIO_meth_set_write(m, write);
  BIO_meth_set_ctrl(m, ctrl);
  BIO_meth_set_create(m, MarkReady);
  return m;
}

// The static local is initialised once even if several threads make their first connection
// together. Connections share the method; what differs between them hangs on each BIO's data
// pointer.
const BIO_METHOD* RecordSource() {
  static BIO_METHOD* method = NewMethod("tls input", SourceRead, nullptr, SourceCtrl);
  return method;
}

const BIO_METHOD* RecordSink() {
  static BIO_METHOD* method = NewMethod("tls records", nullptr, SinkWrite, SinkCtrl);
  return method;
}

}  // namespace

Error IoError(const boost::system::error_code& ec, std::string_view op) {
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return ErrEOF;
  // Only a system-category value is an errno. An OpenSSL or resolver code is numbered differently,
  // so it falls through and keeps just its text.
  if (ec.category() == boost::system::system_category() && ec.value() != 0) {
    return Error::FromCode(ec, op);
  }
  return Error(fmt::format("{}: {}", op, ec.message()));
}

// The context settles how the chain is checked. The expected host name differs per connection, so
// Dial sets it on the SSL object instead.
Result<std::shared_ptr<asio::ssl::context>> NewClientContext(const ClientTls& tls) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  if (tls.VerifyCert) {
    ctx->set_default_verify_paths(ec);
    if (ec) return Fail(Error(fmt::format("tls: load the system trust store: {}", ec.message())));
    // The file is added to the store already filled with the default paths, so it extends the
    // system's trust and does not replace it.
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
  // The certificate is loaded first so that OpenSSL can compare the key with it: a key that does
  // not belong to it fails here, not at the first handshake.
  ctx->use_private_key_file(key_file, asio::ssl::context::pem, ec);
  if (ec) return Fail(Error(fmt::format("tls: private key {}: {}", key_file, ec.message())));
  return ctx;
}

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address) {
  // The last colon is the separator because an IPv6 host has colons of its own: "[::1]:443" splits
  // into "[::1]" and "443", and the brackets come off below. The port is not checked to be a
  // number.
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
    : ctx_(std::move(ctx)), work_(asio::make_work_guard(io_)), sock_(io_) {
  ssl_ = SSL_new(ctx_->native_handle());
  in_ = BIO_new(RecordSource());
  // The BIOs keep raw pointers to received_ and made_, so the object must stay at one address for
  // as long as ssl_ lives.
  BIO_set_data(in_, &received_);
  out_bio_ = BIO_new(RecordSink());
  BIO_set_data(out_bio_, &made_);
  SSL_set_bio(ssl_, in_, out_bio_);
  write_deadline_ = std::make_unique<Deadline>(io_, [this] {
    // The flag is set before the cancel so that the aborted wait in FlushOnIo can tell an expired
    // deadline from another cancellation.
    write_timed_out_ = true;
    CancelIo();
  });
}

// Kept out of the constructor so that the caller can finish its setup first. The work guard keeps
// run() from returning while no operation is pending.
void TlsConn::StartThread() {
  thread_ = std::thread([this] { io_.run(); });
}

TlsConn::~TlsConn() {
  (void)Close();
  // Close may need the running I/O thread to do its work, so Stop follows it. After the join no
  // handler can use ssl_, which may then be freed.
  Stop();
  write_deadline_.reset();
  SSL_free(ssl_);  // frees both buffers too
}

void TlsConn::Stop() {
  work_.reset();
  // Handlers still queued are abandoned. The joinable test lets the destructor call this again
  // after an explicit Stop.
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

boost::system::error_code TlsConn::CloseSocket() {
  // Under the lock: no sender may write to the descriptor once it is closed (and reused).
  std::lock_guard lk(out_mu_);
  // Later calls of Send return this error; an earlier write error is kept, since it tells more.
  if (!failed_) failed_ = Error("use of closed network connection");
  boost::system::error_code ignored, ec;
  sock_.cancel(ignored);
  sock_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  sock_.close(ec);
  return ec;
}

void TlsConn::SetRemote() {
  boost::system::error_code ec;
  auto ep = sock_.remote_endpoint(ec);
  if (!ec) {
    remote_ip_ = ep.address().to_string();
    remote_port_ = std::to_string(ep.port());
  }
}

Error TlsConn::HandshakeError(const boost::system::error_code& ec) const {
  // Asked first because the verify result names the reason, such as an expired certificate, where
  // the handshake's own error says only that verification failed.
  long res = SSL_get_verify_result(ssl_);
  if (res != X509_V_OK) {
    return Error(fmt::format("tls handshake: certificate verify failed: {}",
                             X509_verify_cert_error_string(res)));
  }
  return Wrap("tls handshake", IoError(ec, "handshake"));
}

// One round of the handshake: let OpenSSL run on what has arrived, send what it produced, then
// read and go round again, or finish. A client's first round makes its hello, wants input, sends
// the hello and waits for the server's answer.
void TlsConn::HandshakeStep(std::function<void(const boost::system::error_code&)> done) {
  int r, err;
  {
    std::lock_guard lk(mu_);
    // SSL_get_error also looks at this thread's error queue, so an entry left by an earlier call
    // could turn a plain wish for input into a failure.
    ERR_clear_error();
    r = SSL_do_handshake(ssl_);
    err = SSL_get_error(ssl_, r);
    (void)CollectLocked();
  }
  boost::system::error_code ssl_ec;
  if (r != 1 && err != SSL_ERROR_WANT_READ) {
    unsigned long e = ERR_get_error();
    ssl_ec = e != 0
                 ? boost::system::error_code(static_cast<int>(e), asio::error::get_ssl_category())
                 : boost::system::error_code(asio::error::connection_reset);
  }
  // What the handshake wrote goes out first; nobody else writes during it.
  auto next = [this, r, ssl_ec, done]() {
    // Reached after the write even when the handshake is over: a finished one may still owe the
    // peer its last message, and a failed one its alert.
    if (r == 1 || ssl_ec) return done(ssl_ec);
    sock_.async_read_some(asio::buffer(raw_),
                          [this, done](const boost::system::error_code& ec, size_t n) {
                            if (ec) return done(ec);
                            Arrived(n);
                            HandshakeStep(done);
                          });
  };
  if (out_.size() == out_pos_) return next();
  asio::async_write(sock_, asio::buffer(out_.data() + out_pos_, out_.size() - out_pos_),
                    [this, next](const boost::system::error_code& ec, size_t) {
                      out_.clear();
                      out_pos_ = 0;
                      if (ec) return next();  // the read that follows fails too
                      next();
                    });
}

// Blocks until the I/O thread reports, so it must not be called on that thread. The shared State
// outlives this call because the cancelled timer's handler may run after the result is delivered.
// A limit of 0 or less sets no timer.
boost::system::error_code TlsConn::Handshake(Duration limit, bool& timed_out) {
  struct State {
    explicit State(asio::io_context& io) : timer(io) {}
    std::promise<boost::system::error_code> done;
    asio::steady_timer timer;
    std::atomic<bool> fired{false};
  };
  auto st = std::make_shared<State>(io_);
  auto fut = st->done.get_future();
  asio::post(io_, [this, st, limit] {
    if (limit.count() > 0) {
      st->timer.expires_after(limit);
      st->timer.async_wait([this, st](const boost::system::error_code& ec) {
        if (ec) return;
        st->fired = true;
        CancelIo();
      });
    }
    HandshakeStep([st](const boost::system::error_code& ec) {
      st->timer.cancel();
      st->done.set_value(ec);
    });
  });
  auto ec = fut.get();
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
  SSL* ssl = c->ssl_;
  SSL_set_connect_state(ssl);
  // The name is compared during the handshake, so it must be set before it. An address is matched
  // against the certificate's IP entries, a name against its DNS entries. A mismatch ends the
  // handshake only if ctx was made with peer verification on.
  if (verify) {
    if (IsIpLiteral(host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
      SSL_set1_host(ssl, host.c_str());
    }
  }
  // The server name extension does not allow literal addresses.
  if (!IsIpLiteral(host)) SSL_set_tlsext_host_name(ssl, host.c_str());
  auto start = std::chrono::steady_clock::now();

  asio::ip::tcp::resolver resolver(c->io_);
  boost::system::error_code ec;
  auto endpoints = resolver.resolve(host, port, ec);
  if (ec) return Fail(Error(fmt::format("dial tcp {}: {}", address, ec.message())));
  c->StartThread();
  {
    // The connect, on the I/O thread, within the limit.
    std::promise<boost::system::error_code> done;
    auto fut = done.get_future();
    asio::steady_timer timer(c->io_);
    std::atomic<bool> fired{false};
    // These handlers use the locals by reference, so the block must not be left until the connect
    // and the timer handlers have both run.
    asio::post(c->io_, [&] {
      timer.expires_after(limit);
      timer.async_wait([&](const boost::system::error_code& e) {
        if (e) return;
        fired = true;
        c->CancelIo();
      });
      asio::async_connect(c->sock_, endpoints,
                          [&](const boost::system::error_code& e, const auto&) {
                            timer.cancel();
                            done.set_value(e);
                          });
    });
    ec = fut.get();
    // The timer's handler has run or been cancelled before the connect's ended; wait for it.
    std::promise<void> drained;
    asio::post(c->io_, [&] { drained.set_value(); });
    drained.get_future().wait();
    // Tested before ec because the timer's cancel makes the connect end as aborted, which would
    // hide the timeout.
    if (fired) return Fail(Wrap(fmt::format("dial tcp {}", address), ErrIOTimeout));
    if (ec) return Fail(Wrap(fmt::format("dial tcp {}", address), IoError(ec, "connect")));
  }
  boost::system::error_code ignored;
  // Frames are written whole; waiting to merge them only adds delay.
  c->sock_.set_option(asio::ip::tcp::no_delay(true), ignored);
  // Bytes the kernel holds unsent wait for the peer's window; once it opens, the peer's own
  // reads push them out (on the loopback the peer's thread pays for our sending). They wait
  // in the connection instead, whose I/O thread writes them when the socket has room.
  (void)platform::LimitUnsent(c->sock_.native_handle(), kUnsentLimit);
  // Send writes on the caller's thread, so a full socket must answer at once and not block.
  c->sock_.non_blocking(true, ignored);
  bool timed_out = false;
  auto left =
      limit - std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
  // The handshake gets what the earlier steps left: of 5 s with 2 s used, 3 s. The floor of one
  // tick matters because Handshake takes 0 or less as no limit.
  ec = c->Handshake(std::max(left, Duration(1)), timed_out);
  if (timed_out) return Fail(Wrap(fmt::format("dial tcp {}", address), ErrIOTimeout));
  if (ec) return Fail(c->HandshakeError(ec));
  c->SetRemote();
  return c;
}

Result<std::unique_ptr<TlsConn>> TlsConn::Accept(std::shared_ptr<asio::ssl::context> ctx,
                                                 asio::ip::tcp protocol,
                                                 asio::ip::tcp::socket::native_handle_type fd,
                                                 Duration limit) {
  std::unique_ptr<TlsConn> c(new TlsConn(std::move(ctx)));
  SSL_set_accept_state(c->ssl_);
  boost::system::error_code ec;
  // From here sock_ owns the descriptor, and each later failure closes it by destroying c.
  c->sock_.assign(protocol, fd, ec);
  if (ec) return Fail(IoError(ec, "accept"));
  c->sock_.set_option(asio::ip::tcp::no_delay(true), ec);
  c->sock_.non_blocking(true, ec);
  c->StartThread();
  c->SetRemote();
  bool timed_out = false;
  ec = c->Handshake(limit, timed_out);
  if (timed_out) return Fail(Wrap("tls handshake", ErrIOTimeout));
  if (ec) return Fail(Wrap("tls handshake", IoError(ec, "handshake")));
  return c;
}

// Runs while mu_ is still held, so records enter out_ in the order OpenSSL numbered them,
// whichever thread writes them later.
bool TlsConn::CollectLocked() {
  if (made_.empty()) return false;
  std::lock_guard lk(out_mu_);
  if (out_pos_ == out_.size()) {
    // Nothing waits: the records change places with the empty buffer instead of being copied.
    out_.swap(made_);
    out_pos_ = 0;
  } else {
    // With 100 bytes in out_, 40 of them sent, 30 new ones make 130 with 90 to go. The string may
    // reallocate here because, after the handshake, no pointer into it is kept once out_mu_ is
    // released.
    out_.append(made_);
  }
  made_.clear();
  return true;
}

void TlsConn::FlushLocked() {
  // While the I/O thread waits for room, a sender just leaves its records in out_; that thread's
  // next turn sends them in order.
  if (flushing_ || failed_) return;
  while (out_pos_ < out_.size()) {
    auto n =
        platform::SendSome(sock_.native_handle(), out_.data() + out_pos_, out_.size() - out_pos_);
    if (!n && n.error() == std::errc::resource_unavailable_try_again) {
      // The socket is full: the I/O thread writes the rest when it has room.
      flushing_ = true;
      asio::post(io_, [this] { FlushOnIo(); });
      return;
    }
    if (!n) {
      failed_ = IoError(
          boost::system::error_code(n.error().value(), boost::system::system_category()), "write");
      return;
    }
    // The socket may take a part: of 100 bytes it accepts 60, then reports itself full, and the
    // last 40 wait for FlushOnIo and are what Backlog gives.
    out_pos_ += *n;
  }
  out_.clear();
  out_pos_ = 0;
}

void TlsConn::FlushOnIo() {
  // Set anew for each wait, so the limit runs from the last time the socket took bytes, not from
  // the first one held back.
  if (write_deadline_time_.count() > 0) {
    write_deadline_->Set(std::chrono::steady_clock::now() + write_deadline_time_);
  }
  write_timed_out_ = false;
  sock_.async_wait(asio::ip::tcp::socket::wait_write, [this](const boost::system::error_code& ec) {
    std::optional<Error> err;
    bool again = false;
    {
      std::lock_guard lk(out_mu_);
      // Must be cleared before FlushLocked, which returns at once while it is set; if the socket
      // fills up again, FlushLocked sets it back.
      flushing_ = false;
      if (ec && !failed_) {
        failed_ = write_timed_out_ ? Wrap("write", ErrIOTimeout) : IoError(ec, "write");
      }
      FlushLocked();
      again = flushing_;
      err = failed_;
    }
    if (again) return;  // FlushLocked has posted the next wait
    write_deadline_->Clear();
    // Called with out_mu_ released, so the function may call Send or Backlog. The error is a local
    // copy, valid only during the call.
    if (on_send_done_) on_send_done_(err ? &*err : nullptr);
  });
}

size_t TlsConn::Backlog() {
  std::lock_guard lk(out_mu_);
  // After a failed write out_ may still hold bytes, but nobody will send them, so the answer is 0.
  return flushing_ ? out_.size() - out_pos_ : 0;
}

std::optional<Error> TlsConn::Failed() {
  std::lock_guard lk(out_mu_);
  return failed_;
}

Status TlsConn::Send(std::span<const std::string_view> parts) {
  if (auto err = Failed()) return Fail(*err);
  {
    // Records are made in the order they go out: OpenSSL numbers them.
    std::lock_guard lk(mu_);
    for (std::string_view plain : parts) {
      // An empty part is skipped, as SSL_write is not defined for zero bytes. Its length is an
      // int, hence the cap: a part of 3 GiB goes in three chunks.
      while (!plain.empty()) {
        int chunk = static_cast<int>(std::min<size_t>(plain.size(), 1 << 30));
        ERR_clear_error();
        int r = SSL_write(ssl_, plain.data(), chunk);
        // The sink accepts everything, so a failure here comes from TLS, not from a full socket.
        if (r <= 0) {
          Error err(fmt::format("write: tls: {}", ERR_reason_error_string(ERR_get_error())));
          std::lock_guard olk(out_mu_);
          if (!failed_) failed_ = err;
          return Fail(*failed_);
        }
        plain.remove_prefix(static_cast<size_t>(r));
      }
    }
    (void)CollectLocked();
  }
  // The socket is written without the TLS lock, so the reader decrypts meanwhile.
  std::lock_guard lk(out_mu_);
  // Another sender may have flushed these records between the two locks; then there is nothing
  // left to do. Success means the bytes are written or queued: a later failure shows in the next
  // Send and in the OnSendDone function.
  FlushLocked();
  if (failed_) return Fail(*failed_);
  return {};
}

// Decrypts record after record until dst is full or OpenSSL stops. It can give both bytes and an
// error, when the stream ends behind the last data.
size_t TlsConn::Decrypt(uint8_t* dst, size_t cap, boost::system::error_code& ec) {
  std::unique_lock lk(mu_);
  size_t got = 0;
  while (got < cap) {
    ERR_clear_error();
    int n = SSL_read(ssl_, dst + got, static_cast<int>(std::min<size_t>(cap - got, 1 << 30)));
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    int e = SSL_get_error(ssl_, n);
    if (e == SSL_ERROR_WANT_READ) break;
    if (e == SSL_ERROR_ZERO_RETURN) {
      ec = asio::error::eof;
    } else {
      unsigned long code = ERR_get_error();
      ec = code != 0
               ? boost::system::error_code(static_cast<int>(code), asio::error::get_ssl_category())
               : boost::system::error_code(asio::ssl::error::stream_truncated);
    }
    break;
  }
  // Reading may have made records of its own (a key update's answer): they go out in order.
  if (CollectLocked()) {
    // The records are already in out_, so mu_ can go before the socket write, and senders can
    // encrypt meanwhile.
    lk.unlock();
    std::lock_guard olk(out_mu_);
    FlushLocked();
  }
  return got;
}

bool TlsConn::Unread() {
  std::lock_guard lk(mu_);
  return received_.pos < received_.len;
}

void TlsConn::Arrived(size_t n) {
  std::lock_guard lk(mu_);
  // Replaces the whole window, so the previous one must be used up: unread bytes would be lost.
  received_ = {raw_.data(), n, 0};
}

// May call done before it returns, when data or an error is already at hand. dst must stay valid
// until then, cap must be above 0 because Decrypt takes nothing otherwise, and one read may run at
// a time since they share raw_.
void TlsConn::AsyncRead(uint8_t* dst, size_t cap,
                        std::function<void(const boost::system::error_code&, size_t)> done) {
  boost::system::error_code ec;
  size_t n = Decrypt(dst, cap, ec);
  // An error found behind the data is left for the next call; after the peer's closing alert,
  // SSL_read reports the end again.
  if (n > 0) return done({}, n);
  if (ec) return done(ec, 0);
  // Goes on through the queue and not by a direct call, so a run of such records does not deepen
  // the stack.
  if (Unread()) {
    // OpenSSL stopped before the end of what came (a record of its own): raw_ is not free yet.
    return asio::post(io_, [this, dst, cap, done = std::move(done)]() mutable {
      AsyncRead(dst, cap, std::move(done));
    });
  }
  sock_.async_read_some(asio::buffer(raw_), [this, dst, cap, done = std::move(done)](
                                                const boost::system::error_code& ec, size_t n) {
    if (n > 0) Arrived(n);
    if (ec && n == 0) return done(ec, 0);
    AsyncRead(dst, cap, std::move(done));
  });
}

Status TlsConn::Close() {
  std::lock_guard lk(close_mu_);
  if (closed_) return {};
  // Set before the attempt, so a close that fails is not tried again.
  closed_ = true;
  boost::system::error_code ec;
  // Without a running loop a posted handler would not be executed, and on the I/O thread waiting
  // for it would block the thread that has to run it; in these cases the socket is closed
  // directly.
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
