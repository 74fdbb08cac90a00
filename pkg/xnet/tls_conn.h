// A TLS connection whose records are made and read by the program itself (OpenSSL over memory
// buffers), so that any thread may send: a sender encrypts under the connection's lock and
// writes to the socket at once, without handing its bytes to another thread. What the socket
// cannot take now, and every read, is done on the connection's own I/O thread.
#pragma once

#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/base/asio/asio.h"
#include "pkg/base/asio/deadline.h"
#include "pkg/base/error.h"
#include "pkg/xnet/config.h"

namespace pos::xnet {

// TLS settings of the client side.
struct ClientTls {
  bool VerifyCert = true;  // check the chain against the trust store and the host name
  std::string CaFile;      // extra trusted CA certificates (PEM); empty for none
};

// A client TLS context: the system's default trust store (OpenSSL's default verify paths, so
// SSL_CERT_FILE and SSL_CERT_DIR are honoured) plus `tls.CaFile`; peer checks as `tls` says.
Result<std::shared_ptr<asio::ssl::context>> NewClientContext(const ClientTls& tls);

// A server TLS context with the given PEM certificate chain and private key.
Result<std::shared_ptr<asio::ssl::context>> NewServerContext(const std::string& cert_file,
                                                             const std::string& key_file);

// Splits "host:port" at its last colon; a host in brackets ("[::1]:80") loses them.
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);

class TlsConn {
 public:
  // Bytes from the socket that OpenSSL has still to read: [pos, len) of data.
  struct Received {
    const uint8_t* data = nullptr;
    size_t len = 0;
    size_t pos = 0;
  };

  // Dials `address` (host:port) and performs the client handshake, both within `limit`. With
  // `verify` on, the peer's certificate must name the host (DNS name or IP address).
  static Result<std::unique_ptr<TlsConn>> Dial(std::shared_ptr<asio::ssl::context> ctx,
                                               const std::string& address, bool verify,
                                               Duration limit);

  // Takes an accepted socket (native handle) and performs the server handshake within `limit`.
  static Result<std::unique_ptr<TlsConn>> Accept(std::shared_ptr<asio::ssl::context> ctx,
                                                 asio::ip::tcp protocol,
                                                 asio::ip::tcp::socket::native_handle_type fd,
                                                 Duration limit);

  // Closes the socket and joins the I/O thread. Must not run on the I/O thread.
  ~TlsConn();
  TlsConn(const TlsConn&) = delete;
  TlsConn& operator=(const TlsConn&) = delete;

  asio::io_context& io() { return io_; }
  bool OnIoThread() { return io_.get_executor().running_in_this_thread(); }
  // Runs `fn` on the I/O thread.
  void Post(std::function<void()> fn) { asio::post(io_, std::move(fn)); }

  // From any thread: encrypts `plain` and writes it; what the socket does not take at once goes
  // out from the I/O thread, in order. Fails once a write has failed.
  Status Send(std::string_view plain) { return Send(std::span<const std::string_view>(&plain, 1)); }
  // Send of the parts one after the other, as one write (no other bytes come between them).
  Status Send(std::span<const std::string_view> parts);
  // The bytes the I/O thread still has to write out; 0 when it writes none. Once it has
  // written them all (or failed to), the OnSendDone function runs, after this gives 0.
  size_t Backlog();
  // Runs on the I/O thread once held-back bytes have all gone out; `err` is null, or the error
  // when they could not.
  void OnSendDone(std::function<void(const Error* err)> fn) { on_send_done_ = std::move(fn); }
  // The time waiting bytes may go without any progress before the write fails (0: no limit).
  void SetWriteDeadline(Duration d) { write_deadline_time_ = d; }

  // On the I/O thread: decrypts what has arrived into `dst` (up to `cap` bytes), waiting for
  // the socket when nothing is there; `done` gets the error (eof at the end of the stream) and
  // the number of bytes.
  void AsyncRead(uint8_t* dst, size_t cap,
                 std::function<void(const boost::system::error_code&, size_t)> done);

  // Closes the socket (on the I/O thread; from another thread this waits for it): pending
  // operations fail with operation_aborted. The second call does nothing.
  Status Close();
  // Ends the I/O thread and joins it; no handler runs afterwards. Not on the I/O thread.
  void Stop();
  // On the I/O thread: makes the pending read and write waits fail with operation_aborted.
  void CancelIo() {
    boost::system::error_code ignored;
    sock_.cancel(ignored);
  }

  const std::string& RemoteIp() const { return remote_ip_; }
  const std::string& RemotePort() const { return remote_port_; }

 private:
  explicit TlsConn(std::shared_ptr<asio::ssl::context> ctx);
  void StartThread();
  void SetRemote();
  Error HandshakeError(const boost::system::error_code& ec) const;
  // Runs the handshake on the I/O thread within `limit`; gives its error.
  boost::system::error_code Handshake(Duration limit, bool& timed_out);
  void HandshakeStep(std::function<void(const boost::system::error_code&)> done);
  // With mu_ held: moves what OpenSSL wrote into out_; false when it wrote nothing.
  bool CollectLocked();
  // With out_mu_ held: writes as much of out_ as the socket takes.
  void FlushLocked();
  std::optional<Error> Failed();
  void FlushOnIo();
  // On the I/O thread: the first `n` bytes of raw_ came from the socket.
  void Arrived(size_t n);
  bool Unread();
  size_t Decrypt(uint8_t* dst, size_t cap, boost::system::error_code& ec);
  boost::system::error_code CloseSocket();

  std::shared_ptr<asio::ssl::context> ctx_;
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::ip::tcp::socket sock_;
  std::thread thread_;  // runs io_; joined by Stop

  // OpenSSL's state. Taken before out_mu_ when both are held.
  std::mutex mu_;
  SSL* ssl_ = nullptr;      // guarded by mu_
  BIO* in_ = nullptr;       // guarded by mu_; reads from received_
  BIO* out_bio_ = nullptr;  // guarded by mu_; appends to made_
  std::string made_;        // guarded by mu_; records OpenSSL made, not yet in out_
  // The outgoing bytes and the socket's writing side.
  std::mutex out_mu_;
  std::string out_;              // guarded by out_mu_; records waiting for the socket
  size_t out_pos_ = 0;           // guarded by out_mu_
  bool flushing_ = false;        // guarded by out_mu_; the I/O thread waits to write the rest
  std::optional<Error> failed_;  // guarded by out_mu_; the write error, once there was one

  // I/O-thread state. The socket is read into raw_ only once OpenSSL has taken all of it.
  std::vector<uint8_t> raw_ = std::vector<uint8_t>(64 * 1024);
  Received received_;  // guarded by mu_; what of raw_ OpenSSL has not read yet
  std::function<void(const Error*)> on_send_done_;
  Duration write_deadline_time_{0};
  std::unique_ptr<Deadline> write_deadline_;
  bool write_timed_out_ = false;

  std::mutex close_mu_;
  bool closed_ = false;  // guarded by close_mu_
  std::string remote_ip_, remote_port_;
};

// Maps an Asio error of a read or write to the station's error values: ErrEOF for the end of
// the stream, the errno's error for a system error (its SysCode() is the errno), else the text.
Error IoError(const boost::system::error_code& ec, std::string_view op);

}  // namespace pos::xnet
