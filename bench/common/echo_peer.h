// A plain far end for the proxy-link benchmarks: a TLS server that answers every request frame
// at once with a reply frame of the same type, number and payload. It shares no code with the
// link: it reads what has arrived, answers every whole frame in it with one write, and reads on.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkg/base/asio/asio.h"
#include "tools/proxy-sim/certs.h"

namespace bench {

class EchoPeer {
 public:
  explicit EchoPeer(const proxysim::CertFiles& certs)
      : tls_(asio::ssl::context::tls_server),
        acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    tls_.use_certificate_chain_file(certs.cert);
    tls_.use_private_key_file(certs.key, asio::ssl::context::pem);
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoPeer() {
    asio::post(io_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      for (auto& c : conns_) c->lowest_layer().close(ignored);
    });
    io_.stop();
    thread_.join();
  }
  std::string Address() const {
    return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }

 private:
  using Stream = asio::ssl::stream<asio::ip::tcp::socket>;
  struct Conn {
    std::shared_ptr<Stream> s;
    std::vector<uint8_t> in = std::vector<uint8_t>(256 * 1024);
    size_t len = 0;
    std::string out;
  };

  void Accept() {
    acceptor_.async_accept([this](const boost::system::error_code& ec, asio::ip::tcp::socket sock) {
      if (ec) return;
      sock.set_option(asio::ip::tcp::no_delay(true));
      auto c = std::make_shared<Conn>();
      c->s = std::make_shared<Stream>(std::move(sock), tls_);
      conns_.push_back(c->s);
      c->s->async_handshake(asio::ssl::stream_base::server,
                            [this, c](const boost::system::error_code& e) {
                              if (!e) Read(c);
                            });
      Accept();
    });
  }

  void Read(const std::shared_ptr<Conn>& c) {
    if (c->in.size() - c->len < 64 * 1024) c->in.resize(c->in.size() * 2);
    c->s->async_read_some(asio::buffer(c->in.data() + c->len, c->in.size() - c->len),
                          [this, c](const boost::system::error_code& ec, size_t n) {
                            if (ec) return;
                            c->len += n;
                            Answer(c);
                          });
  }

  // Replies to every whole request frame: L+1, flag 1, error flag 0, then type, number, payload.
  void Answer(const std::shared_ptr<Conn>& c) {
    c->out.clear();
    size_t pos = 0;
    while (c->len - pos >= 4) {
      const uint8_t* p = c->in.data() + pos;
      uint32_t l = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
      if (c->len - pos - 4 < l) break;
      uint32_t rl = l + 1;
      char head[6] = {static_cast<char>(rl),
                      static_cast<char>(rl >> 8),
                      static_cast<char>(rl >> 16),
                      static_cast<char>(rl >> 24),
                      1,
                      0};
      c->out.append(head, 6);
      c->out.append(reinterpret_cast<const char*>(p) + 5, l - 1);
      pos += 4 + l;
    }
    std::memmove(c->in.data(), c->in.data() + pos, c->len - pos);
    c->len -= pos;
    if (c->out.empty()) return Read(c);
    asio::async_write(*c->s, asio::buffer(c->out),
                      [this, c](const boost::system::error_code& ec, size_t) {
                        if (!ec) Read(c);
                      });
  }

  asio::io_context io_;
  asio::ssl::context tls_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<std::shared_ptr<Stream>> conns_;  // on the I/O thread
  std::thread thread_;
};

// A bare TLS client of the echo peer: writes one frame and reads its reply on the calling
// thread, with nothing in between. The floor of what a request can cost.
class BareTlsClient {
 public:
  BareTlsClient(const std::string& ca, uint16_t port)
      : tls_(asio::ssl::context::tls_client), s_(io_, tls_) {
    tls_.load_verify_file(ca);
    tls_.set_verify_mode(asio::ssl::verify_peer);
    s_.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    s_.lowest_layer().set_option(asio::ip::tcp::no_delay(true));
    s_.handshake(asio::ssl::stream_base::client);
  }
  ~BareTlsClient() {
    boost::system::error_code ignored;
    s_.lowest_layer().close(ignored);
  }
  // `frame` is a request frame; its reply is one byte longer.
  void RoundTrip(const std::string& frame, std::string& back) {
    asio::write(s_, asio::buffer(frame));
    back.resize(frame.size() + 1);
    asio::read(s_, asio::buffer(back));
  }

 private:
  asio::io_context io_;
  asio::ssl::context tls_;
  asio::ssl::stream<asio::ip::tcp::socket> s_;
};

}  // namespace bench
