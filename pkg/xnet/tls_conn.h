// A TLS connection with an I/O thread of its own: the dial or accept with its handshake, then a
// stream that only the I/O thread touches (through Post or handlers started on it).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "pkg/asio/asio.h"
#include "pkg/error.h"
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
  using Stream = asio::ssl::stream<asio::ip::tcp::socket>;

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

  // The stream and its context; the stream is used on the I/O thread only.
  Stream& stream() { return stream_; }
  asio::io_context& io() { return io_; }
  bool OnIoThread() { return io_.get_executor().running_in_this_thread(); }
  // Runs `fn` on the I/O thread.
  void Post(std::function<void()> fn) { asio::post(io_, std::move(fn)); }

  // Closes the socket (on the I/O thread; from another thread this waits for it): pending
  // operations fail with operation_aborted. The second call does nothing.
  Status Close();
  // Ends the I/O thread and joins it; no handler runs afterwards. Not on the I/O thread.
  void Stop();
  // On the I/O thread: makes the pending reads and writes fail with operation_aborted.
  void CancelIo() {
    boost::system::error_code ignored;
    stream_.lowest_layer().cancel(ignored);
  }

  const std::string& RemoteIp() const { return remote_ip_; }
  const std::string& RemotePort() const { return remote_port_; }

 private:
  explicit TlsConn(std::shared_ptr<asio::ssl::context> ctx);
  void StartThread();
  void SetRemote();
  Error HandshakeError(const boost::system::error_code& ec) const;
  template <class Op>
  boost::system::error_code RunTimed(Op op, Duration deadline, bool& timed_out);
  boost::system::error_code CloseSocket();

  std::shared_ptr<asio::ssl::context> ctx_;
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  Stream stream_;
  std::thread thread_;  // runs io_; joined by Stop
  std::mutex close_mu_;
  bool closed_ = false;  // guarded by close_mu_
  std::string remote_ip_, remote_port_;
};

// Maps an Asio error of a read or write to the station's error values: ErrEOF for the end of
// the stream, the errno's error for a system error (its SysCode() is the errno), else the text.
Error IoError(const boost::system::error_code& ec, std::string_view op);

}  // namespace pos::xnet
