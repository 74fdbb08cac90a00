// One HTTP/1.1 connection: requests one after the other, each read, routed, answered and logged
// on the connection's shard.
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <optional>

#include "pkg/transport/http_server.h"
#include "pkg/transport/server_core.h"

namespace pos::transport {

namespace {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The largest request head; Go's servers take the same.
constexpr size_t kHeaderLimit = 1 << 20;
// The largest body read for a route without a limit of its own (or for no route).
constexpr size_t kOtherBodyLimit = 1 << 20;
// Bodies up to this size are read into memory and sent with the head in one write; larger files
// go from the page cache to the socket.
constexpr uint64_t kInlineFile = 64 * 1024;
// After an answer that leaves part of the request unread: how long, and how many bytes, the
// connection goes on reading (and dropping) before it closes, so that the client gets the answer
// rather than a reset.
constexpr std::chrono::seconds kLingerTime{2};
constexpr size_t kLingerBytes = 1 << 20;

class HttpConn final : public ServerConn, public std::enable_shared_from_this<HttpConn> {
 public:
  HttpConn(ServerCore& core, Shard& shard, tcp::socket s)
      : core_(core), shard_(shard), sock_(std::move(s)) {}
  ~HttpConn() override { shard_.conns.erase(this); }

  void Begin() {
    shard_.conns.insert(this);
    boost::system::error_code ec;
    sock_.set_option(tcp::no_delay(true), ec);
    auto ep = sock_.remote_endpoint(ec);
    if (!ec) remote_ip_ = ep.address().to_string();
    ReadHeader();
  }

  void CloseNow() override { Close(); }

  void Close() {
    if (closed_) return;
    closed_ = true;
    shard_.conns.erase(this);
    boost::system::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
    if (linger_) linger_->cancel();
  }

 private:
  void ReadHeader() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    http::async_read_header(sock_, buf_, *parser_,
                            [self = shared_from_this()](const boost::system::error_code& ec,
                                                        size_t) { self->OnHeader(ec); });
  }

  void OnHeader(const boost::system::error_code& ec) {
    if (closed_) return;
    if (ec) {
      if (ec == http::error::end_of_stream || ec == asio::error::eof ||
          ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
        return Close();
      }
      return Refuse(ec == http::error::header_limit ? 431 : 400);
    }
    req_ = Request{};
    res_ = Response{};
    keep_alive_ = true;
    linger_needed_ = false;
    auto& head = parser_->get();
    std::string_view target = head.target();
    size_t q = target.find('?');
    if (q != std::string_view::npos) req_.query = std::string(target.substr(q + 1));
    if (!DecodePath(target.substr(0, q), req_.path) || !req_.path.starts_with('/')) {
      return Refuse(400);
    }
    route_ = core_.Find(head.method(), req_.path, req_.matches);
    size_t limit = route_ != nullptr && route_->max_body > 0 ? route_->max_body : kOtherBodyLimit;
    parser_->body_limit(limit);
    if (auto len = parser_->content_length(); len && *len > limit) {
      // Not read at all: the client learns at once (and need not send it).
      req_.body_too_large = true;
      keep_alive_ = false;
      linger_needed_ = true;
      return Dispatch();
    }
    if (parser_->is_done()) return Dispatch();
    if (http::token_list(head[http::field::expect]).exists("100-continue")) {
      auto cont = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      asio::async_write(
          sock_, asio::buffer(*cont),
          [self = shared_from_this(), cont](const boost::system::error_code& e, size_t) {
            if (e) return self->Close();
            self->ReadBody();
          });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(sock_, buf_, *parser_,
                     [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                       self->OnBody(ec);
                     });
  }

  void OnBody(const boost::system::error_code& ec) {
    if (closed_) return;
    if (ec == http::error::body_limit) {
      req_.body_too_large = true;
      keep_alive_ = false;
      linger_needed_ = true;
    } else if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
               ec == asio::error::eof || ec == asio::error::connection_reset ||
               ec == asio::error::operation_aborted) {
      return Close();  // nobody is left to answer
    } else if (ec) {
      req_.read_error = ec.message();
      keep_alive_ = false;
      linger_needed_ = true;
    }
    Dispatch();
  }

  void Dispatch() {
    req_.msg = parser_->release();
    req_.remote_addr = remote_ip_;
    head_only_ = req_.msg.method() == http::verb::head;
    keep_alive_ = keep_alive_ && req_.msg.keep_alive();
    start_ = Clock::now();
    if (route_ == nullptr) {
      res_.status = 404;
      res_.SetContent("404 page not found", "text/plain; charset=utf-8");
      return Send();
    }
    if (auto* h = std::get_if<SyncHandler>(&route_->handler)) {
      try {
        (*h)(core_.serve_ctx, req_, res_);
      } catch (const std::exception& e) {
        res_.errors.push_back(e.what());
      } catch (...) {
        res_.errors.push_back("unknown failure");
      }
      return Send();
    }
    if (auto* h = std::get_if<AsyncHandler>(&route_->handler)) {
      // The connection waits for the answer (nothing else of it runs meanwhile); the shard is
      // held so that the answer never meets a loop that has gone.
      std::shared_ptr<Shard> shard = shard_.shared_from_this();
      Responder answer([self = shared_from_this(), shard](Response r) {
        // From any thread: the answer goes out on the connection's own.
        asio::post(shard->io, [self, r = std::move(r)]() mutable {
          if (self->closed_) return;
          auto errors = std::move(self->res_.errors);
          self->res_ = std::move(r);
          self->res_.errors.insert(self->res_.errors.begin(), errors.begin(), errors.end());
          self->Send();
        });
      });
      try {
        (*h)(core_.serve_ctx, req_, answer);
      } catch (const std::exception& e) {
        res_.errors.push_back(e.what());
      }
      return;
    }
    Upgrade(std::get<UpgradeHandler>(route_->handler));
  }

  void Upgrade(const UpgradeHandler& h) {
    if (!beast::websocket::is_upgrade(req_.msg)) {
      core_.logger.Error(
          "websocket: the client is not using the websocket protocol: 'upgrade' token not found "
          "in 'Connection' header");
      res_.status = 400;
      res_.SetContent("Bad Request", "text/plain; charset=utf-8");
      return Send();
    }
    // The connection is the WebSocket's from here on.
    closed_ = true;
    shard_.conns.erase(this);
    core_.access_log(req_, res_, 101, Clock::now() - start_);
    h(shard_, std::move(sock_), std::move(buf_), req_);
  }

  // Answers a request that could not be read and closes.
  void Refuse(int status) {
    req_ = Request{};
    res_ = Response{};
    res_.status = status;
    res_.SetContent(status == 431 ? "431 Request Header Fields Too Large" : "400 Bad Request",
                    "text/plain; charset=utf-8");
    keep_alive_ = false;
    linger_needed_ = true;
    head_only_ = false;
    start_ = Clock::now();
    Send();
  }

  template <class Message>
  void Prepare(Message& m, int status, uint64_t size) {
    static_cast<http::fields&>(m) = std::move(res_.headers);
    m.result(static_cast<unsigned>(status));
    m.version(11);
    m.content_length(size);
    m.keep_alive(keep_alive_);
  }

  void Send() {
    if (res_.status == -1) res_.status = 200;
    status_ = res_.status;
    std::shared_ptr<const platform::OpenFile> file = std::move(res_.file);
    if (file && file->size() <= kInlineFile && !head_only_) {
      if (platform::ReadWhole(*file, res_.body)) {
        return Fail500("reading the file failed");
      }
      file.reset();
    }
    const uint64_t size = file ? file->size() : res_.body.size();
    if (head_only_ || file) {
      // The head alone; a file follows straight from the page cache.
      auto m = std::make_shared<http::response<http::empty_body>>();
      Prepare(*m, status_, size);
      http::async_write(
          sock_, *m,
          [self = shared_from_this(), m, file](const boost::system::error_code& ec, size_t) {
            if (ec) return self->Close();
            if (file && !self->head_only_) return self->SendFile(file, 0);
            self->Sent();
          });
      return;
    }
    auto m = std::make_shared<http::response<http::string_body>>();
    Prepare(*m, status_, size);
    m->body() = std::move(res_.body);
    http::async_write(sock_, *m,
                      [self = shared_from_this(), m](const boost::system::error_code& ec, size_t) {
                        if (ec) return self->Close();
                        self->Sent();
                      });
  }

  void Fail500(const char* why) {
    res_ = Response{};
    res_.status = 500;
    res_.errors.push_back(why);
    res_.SetContent("500 internal server error", "text/plain; charset=utf-8");
    Send();
  }

  void SendFile(std::shared_ptr<const platform::OpenFile> file, uint64_t offset) {
    if (!sock_.native_non_blocking()) {
      boost::system::error_code ec;
      sock_.native_non_blocking(true, ec);
    }
    while (offset < file->size()) {
      auto n = platform::SendFileSome(sock_.native_handle(), *file, offset,
                                      static_cast<size_t>(file->size() - offset));
      if (!n && n.error() == std::errc::resource_unavailable_try_again) {
        sock_.async_wait(tcp::socket::wait_write, [self = shared_from_this(), file,
                                                   offset](const boost::system::error_code& ec) {
          if (ec) return self->Close();
          self->SendFile(file, offset);
        });
        return;
      }
      // A failure, or a file that became shorter than announced: the answer cannot be finished.
      if (!n || *n == 0) return Close();
    }
    Sent();
  }

  // The answer is out: log it, then the next request (or the end).
  void Sent() {
    core_.access_log(req_, res_, status_, Clock::now() - start_);
    if (closed_) return;
    if (keep_alive_) return ReadHeader();
    if (linger_needed_) return Linger();
    Close();
  }

  void Linger() {
    boost::system::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    linger_.emplace(shard_.io, kLingerTime);
    linger_->async_wait([self = shared_from_this()](const boost::system::error_code& e) {
      if (!e) self->Close();
    });
    Drain(0);
  }

  void Drain(size_t dropped) {
    buf_.clear();
    sock_.async_read_some(
        buf_.prepare(64 * 1024),
        [self = shared_from_this(), dropped](const boost::system::error_code& ec, size_t n) {
          if (ec || dropped + n > kLingerBytes) return self->Close();
          self->Drain(dropped + n);
        });
  }

  ServerCore& core_;
  Shard& shard_;
  tcp::socket sock_;
  std::string remote_ip_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Request req_;
  Response res_;
  const Route* route_ = nullptr;
  Clock::time_point start_;
  int status_ = 0;
  bool keep_alive_ = true;
  bool linger_needed_ = false;
  bool head_only_ = false;
  bool closed_ = false;
  std::optional<asio::steady_timer> linger_;
};

}  // namespace

void ServeConnection(ServerCore& core, Shard& shard, tcp::socket sock) {
  if (core.stopped) return;
  std::make_shared<HttpConn>(core, shard, std::move(sock))->Begin();
}

}  // namespace pos::transport
