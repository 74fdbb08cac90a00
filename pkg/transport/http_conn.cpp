// One HTTP/1.x connection: requests one after the other (pipelined ones from what is already
// buffered), each head checked against its limits before it is parsed, then read, routed,
// answered and logged on the connection's shard. A connection that ends after an answer lingers.
#include <fmt/format.h>

#include <array>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <optional>

#include "pkg/transport/http_server.h"
#include "pkg/transport/request_head.h"
#include "pkg/transport/server_core.h"

namespace pos::transport {

namespace {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The largest body read for a route without a limit of its own (or for no route).
constexpr size_t kOtherBodyLimit = 1 << 20;
// How much one read asks for.
constexpr size_t kReadSize = 64 * 1024;
// The most bytes of a body's framing (a chunk's size line, the trailer) that may come before
// their end; more answers 400.
constexpr size_t kBodyBufferLimit = 64 * 1024;
// Before a connection closes after its last answer: how long, and how many bytes, it goes on
// reading (and dropping) what the client still sends, so that the client gets the answer rather
// than a reset.
constexpr std::chrono::seconds kLingerTime{5};
constexpr size_t kLingerBytes = 16 << 20;

class HttpConn final : public ServerConn, public std::enable_shared_from_this<HttpConn> {
 public:
  HttpConn(ServerCore& core, Shard& shard, tcp::socket s)
      : core_(core), shard_(shard), sock_(std::move(s)) {}
  ~HttpConn() override {
    shard_.conns.erase(this);
    --shard_.open;
  }

  void Begin() {
    shard_.conns.insert(this);
    boost::system::error_code ec;
    sock_.set_option(tcp::no_delay(true), ec);
    auto ep = sock_.remote_endpoint(ec);
    if (!ec) remote_ip_ = ep.address().to_string();
    NextRequest();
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
  // A new request begins with what is already buffered (pipelined requests) or the next read.
  void NextRequest() {
    scanner_ = HeadScanner{};
    parser_.reset();
    req_ = Request{};
    res_ = Response{};
    route_ = nullptr;
    keep_alive_ = true;
    head_only_ = false;
    in_body_ = false;
    if (buf_.size() > 0) return OnData();
    ReadMore();
  }

  void ReadMore() {
    sock_.async_read_some(
        buf_.prepare(kReadSize),
        [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
          self->buf_.commit(n);
          if (self->closed_) return;
          // A request cut short leaves nobody to answer.
          if (ec) return self->Close();
          self->OnData();
        });
  }

  std::string_view Buffered() const {
    return {static_cast<const char*>(buf_.data().data()), buf_.size()};
  }

  // Hands bytes to the parser; a failure inside it (a value it cannot hold) is a bad request.
  size_t Put(std::string_view bytes, boost::system::error_code& ec) {
    try {
      return parser_->put(asio::buffer(bytes.data(), bytes.size()), ec);
    } catch (const std::exception&) {
      ec = http::error::bad_value;
      return 0;
    }
  }

  void OnData() {
    if (!in_body_) {
      switch (scanner_.Scan(Buffered())) {
        case HeadScanner::State::kMore:
          return ReadMore();
        case HeadScanner::State::kRefused:
          return Refuse(scanner_.Status());
        case HeadScanner::State::kDone:
          break;
      }
      parser_.emplace();
      parser_->header_limit(static_cast<std::uint32_t>(kHeadLimit + 1));
      parser_->eager(false);
      // The body's limit depends on the route, known only once the head is read.
      parser_->body_limit(boost::none);
      boost::system::error_code ec;
      size_t used = Put(Buffered().substr(0, scanner_.Size()), ec);
      if (ec || !parser_->is_header_done()) return Refuse(400);
      buf_.consume(used);
      return OnHeader();
    }
    while (!parser_->is_done() && buf_.size() > 0) {
      // The parser never sees more than the framing may hold, so a chunk's size line or a
      // trailer that does not end within it is refused rather than buffered.
      std::string_view window = Buffered().substr(0, kBodyBufferLimit);
      boost::system::error_code ec;
      size_t used = Put(window, ec);
      buf_.consume(used);
      if (ec == http::error::need_more) {
        if (used == 0 && window.size() == kBodyBufferLimit) {
          return OnBodyError(http::error::bad_chunk_extension);
        }
        break;
      }
      if (ec) return OnBodyError(ec);
      if (used == 0) break;
    }
    if (parser_->is_done()) return Dispatch();
    ReadMore();
  }

  void OnHeader() {
    auto& head = parser_->get();
    head_only_ = head.method() == http::verb::head;
    // One Host, and in HTTP/1.1 always one.
    size_t hosts = head.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && head.version() >= 11)) return Refuse(400);
    std::string_view target = head.target();
    size_t q = target.find('?');
    if (q != std::string_view::npos) req_.query = std::string(target.substr(q + 1));
    if (!DecodePath(target.substr(0, q), req_.path) || !req_.path.starts_with('/')) {
      return Refuse(400);
    }
    route_ = core_.Find(head.method(), req_.path, req_.matches);
    size_t limit = route_ != nullptr && route_->max_body > 0 ? route_->max_body : kOtherBodyLimit;
    parser_->body_limit(limit);
    // Not read at all: the client learns at once (and need not send it).
    if (auto len = parser_->content_length(); len && *len > limit) return TooLarge();
    in_body_ = true;
    if (parser_->is_done()) return Dispatch();
    if (http::token_list(head[http::field::expect]).exists("100-continue")) {
      auto cont = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      asio::async_write(
          sock_, asio::buffer(*cont),
          [self = shared_from_this(), cont](const boost::system::error_code& e, size_t) {
            if (self->closed_) return;
            if (e) return self->Close();
            self->OnData();
          });
      return;
    }
    OnData();
  }

  // A body over the limit: the route answers when it asked to, the server with 413 otherwise.
  void TooLarge() {
    if (route_ != nullptr && route_->body_errors == BodyErrors::kHandler) {
      req_.body_too_large = true;
      keep_alive_ = false;
      return Dispatch();
    }
    Refuse(413);
  }

  void OnBodyError(const boost::system::error_code& ec) {
    if (ec == http::error::body_limit) return TooLarge();
    if (route_ != nullptr && route_->body_errors == BodyErrors::kHandler) {
      req_.read_error = ec.message();
      keep_alive_ = false;
      return Dispatch();
    }
    Refuse(400);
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

  // Answers a request that cannot be served as sent, and closes after the answer.
  void Refuse(int status) {
    if (parser_ && parser_->is_header_done()) req_.msg = parser_->release();
    req_.remote_addr = remote_ip_;
    res_ = Response{};
    res_.status = status;
    res_.SetContent(
        fmt::format("{} {}", status,
                    http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)))),
        "text/plain; charset=utf-8");
    keep_alive_ = false;
    head_only_ = false;
    start_ = Clock::now();
    Send();
  }

  // The status line and the fields of the answer: the handler's fields, then Content-Length
  // and, where the version needs it, Connection.
  void Head(int status, uint64_t size) {
    head_.clear();
    head_ += "HTTP/1.1 ";
    head_ += std::to_string(status);
    head_ += ' ';
    head_ += http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
    head_ += "\r\n";
    for (const auto& f : res_.headers) {
      if (f.name() == http::field::content_length || f.name() == http::field::connection) {
        continue;
      }
      head_ += f.name_string();
      head_ += ": ";
      head_ += f.value();
      head_ += "\r\n";
    }
    head_ += "Content-Length: ";
    head_ += std::to_string(size);
    head_ += "\r\n";
    if (!keep_alive_) {
      head_ += "Connection: close\r\n";
    } else if (req_.msg.version() < 11) {
      // An HTTP/1.0 client keeps the connection only when told so.
      head_ += "Connection: keep-alive\r\n";
    }
    head_ += "\r\n";
  }

  void Send() {
    if (res_.status == -1) res_.status = 200;
    status_ = res_.status;
    std::shared_ptr<const platform::OpenFile> file = std::move(res_.file);
    Head(status_, file ? file->size() : res_.body.size());
    if (file && !head_only_) return SendHeadThenFile(std::move(file));
    // The head and the body in one write.
    std::array<asio::const_buffer, 2> out = {
        asio::buffer(head_), head_only_ ? asio::const_buffer() : asio::buffer(res_.body)};
    asio::async_write(sock_, out,
                      [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                        if (ec) return self->Close();
                        self->Sent();
                      });
  }

  // A file goes from the page cache to the socket after its head, which the socket holds back
  // until the file's first bytes join it (one segment for a small file, as with one write).
  void SendHeadThenFile(std::shared_ptr<const platform::OpenFile> file) {
    if (!sock_.native_non_blocking()) {
      boost::system::error_code ec;
      sock_.native_non_blocking(true, ec);
    }
    auto sent = platform::SendSome(sock_.native_handle(), head_.data(), head_.size(),
                                   /*more=*/file->size() > 0);
    if (!sent && sent.error() != std::errc::resource_unavailable_try_again) return Close();
    const size_t done = sent ? *sent : 0;
    if (done == head_.size()) return SendFile(std::move(file), 0);
    asio::async_write(
        sock_, asio::buffer(head_.data() + done, head_.size() - done),
        [self = shared_from_this(), file](const boost::system::error_code& ec, size_t) {
          if (ec) return self->Close();
          self->SendFile(file, 0);
        });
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
    if (keep_alive_) return NextRequest();
    Linger();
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
  bool in_body_ = false;  // the head is parsed
  HeadScanner scanner_;
  std::string head_;  // the answer's head while it is written
  bool head_only_ = false;
  bool closed_ = false;
  std::optional<asio::steady_timer> linger_;
};

}  // namespace

void ServeConnection(ServerCore& core, Shard& shard, tcp::socket sock) {
  if (core.stopped) {
    --shard.open;
    return;
  }
  std::make_shared<HttpConn>(core, shard, std::move(sock))->Begin();
}

}  // namespace pos::transport
