// A TLS connection with blocking full reads and writes that each have a deadline. Every socket
// operation runs on the connection's own I/O thread, so one reader and one writer may use the
// connection at the same time from two other threads.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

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

  ~TlsConn();
  TlsConn(const TlsConn&) = delete;
  TlsConn& operator=(const TlsConn&) = delete;

  // Fills `buf` completely. A deadline of 0 means none. Errors: ErrIOTimeout, ErrEOF, or the
  // system error (its SysCode() is the errno, e.g. ECONNRESET).
  Status ReadFull(std::span<uint8_t> buf, Duration deadline);
  // Writes `buf` completely, with the same deadline and errors as ReadFull.
  Status WriteFull(std::span<const uint8_t> buf, Duration deadline);

  // Closes the socket; pending reads and writes fail. The second call does nothing.
  Status Close();

  const std::string& RemoteIp() const { return remote_ip_; }
  const std::string& RemotePort() const { return remote_port_; }

 private:
  explicit TlsConn(std::shared_ptr<asio::ssl::context> ctx);
  void StartThread();
  void SetRemote();
  Error HandshakeError(const asio::error_code& ec) const;
  template <class Op>
  asio::error_code RunTimed(Op op, Duration deadline, bool& timed_out);
  // Copies buffered bytes into buf[got..]; gives the new count.
  size_t TakeBuffered(std::span<uint8_t> buf, size_t got);
  // On the I/O thread: reads until buf is full, through the buffer for small reads.
  template <class Done>
  void ReadMore(std::span<uint8_t> buf, size_t got, Done done);

  std::shared_ptr<asio::ssl::context> ctx_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  Stream stream_;
  std::thread thread_;  // runs io_; joined by the destructor
  std::mutex close_mu_;
  bool closed_ = false;  // guarded by close_mu_
  std::string remote_ip_, remote_port_;
  // Bytes read ahead of the reader. Touched by the one reading thread before it starts a read
  // and by the I/O thread during it, never both at once.
  std::vector<uint8_t> rbuf_ = std::vector<uint8_t>(16 * 1024);
  size_t rpos_ = 0, rlen_ = 0;
};

// Maps an Asio error of a read or write to the station's error values.
Error IoError(const asio::error_code& ec, std::string_view op);

}  // namespace pos::xnet
