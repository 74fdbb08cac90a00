/*
 * Runs one upgraded connection on its shard's loop: a chain of reads fills read_q_ and a chain of
 * writes drains wq_, each step started by the end of the one before. Accept comes first, then Run;
 * WriteMessage starts the write chain when it is idle. Pending operations share ownership of the
 * connection, so it outlives them. wmu_ ties wq_, writing_ and the closing together for callers on
 * other threads. A failed read and Close both lead to CloseHere.
 */
#include "pkg/transport/websocket_conn.h"

#include <fmt/format.h>

#include <boost/beast/core/buffers_to_string.hpp>

#include "pkg/transport/access_log.h"

namespace pos::transport {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string FormatMsg(const Msg& m) {
  std::string out = fmt::format("{{MsgType:{} Data:[", m.MsgType);
  for (size_t i = 0; i < m.Data.size(); ++i) {
    if (i > 0) out += ' ';
    // Through unsigned char, so that byte 0xE9 prints as 233 and not as a negative number.
    out += std::to_string(static_cast<unsigned char>(m.Data[i]));
  }
  out += "]}";
  return out;
}

namespace {

std::string Address(const tcp::endpoint& ep) {
  return ep.address().is_v6() ? fmt::format("[{}]:{}", ep.address().to_string(), ep.port())
                              : fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

}  // namespace

websocketConn::websocketConn(Shard& shard, tcp::socket sock, std::weak_ptr<WebSocket> manager,
                             const WebSocketTimings& timings, log::Logger* lg)
    : shard_(shard.shared_from_this()),
      ws_(std::move(sock)),
      manager_(std::move(manager)),
      timings_(timings),
      lg_(lg),
      write_time_(timings.write),
      read_deadline_(shard.io,
                     [this] {
                       boost::system::error_code ignored;
                       beast::get_lowest_layer(ws_).cancel(ignored);
                     }),
      write_deadline_(shard.io, [this] {
        // Cancelling reaches every operation on the socket: a late write also aborts a pending
        // read, and OnRead then closes the connection.
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws_).cancel(ignored);
      }) {
  auto& s = beast::get_lowest_layer(ws_);
  boost::system::error_code ec;
  s.set_option(tcp::no_delay(true), ec);
  // The error-code forms leave the address empty, without throwing, when the peer has already
  // gone.
  if (auto ep = s.local_endpoint(ec); !ec) local_ = Address(ep);
  if (auto ep = s.remote_endpoint(ec); !ec) remote_ = Address(ep);
  fd_ = s.native_handle();
}

websocketConn::~websocketConn() {
  if (registered_) shard_->conns.erase(this);
}

void websocketConn::Accept(Request& req, const http::fields& extra, const Upgrader& up,
                           std::function<void(bool)> done) {
  // The set holds a plain pointer, so CloseHere or the destructor must take it out before the
  // object goes.
  shard_->conns.insert(this);
  registered_ = true;
  // The first offered sub-protocol that the client names too.
  for (const auto& want : up.Subprotocols) {
    // The server's order wins: {"b", "a"} against a client's "a, b" chooses "b". Without a match
    // subprotocol_ stays empty.
    for (auto part : http::token_list(req.msg[http::field::sec_websocket_protocol])) {
      if (std::string_view(part) == want) {
        subprotocol_ = want;
        break;
      }
    }
    if (!subprotocol_.empty()) break;
  }
  ws_.read_message_max(up.ReadLimit);
  ws_.set_option(websocket::stream_base::decorator(
      [extra, proto = subprotocol_](websocket::response_type& res) {
        for (const auto& f : extra) res.set(f.name_string(), f.value());
        // Set after the extra fields, so the negotiated protocol replaces one given there.
        if (!proto.empty()) res.set(http::field::sec_websocket_protocol, proto);
      }));
  // The stream stores this callback and is itself a member, so a shared_ptr here would keep the
  // connection alive in a cycle. It runs from within reads: while the reader is parked, control
  // frames wait.
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    OnControl(kind, std::string_view(payload.data(), payload.size()));
  });
  ws_.async_accept(req.msg, [self = shared_from_this(),
                             done = std::move(done)](const boost::system::error_code& ec) {
    if (ec && self->lg_) self->lg_->Error(ec.message());
    // A close during the handshake counts as a failure too.
    done(!ec && !self->closed_);
  });
}

void websocketConn::Run(std::string id) {
  id_ = std::move(id);
  ReadNext();
}

void websocketConn::OnControl(websocket::frame_type kind, std::string_view payload) {
  std::function<void(std::string_view)> ping, pong;
  std::function<void(int, std::string_view)> close;
  {
    // Copied under the lock and called outside it, so a handler may itself set handlers without
    // deadlock.
    std::lock_guard lk(handlers_mu_);
    ping = on_ping_;
    pong = on_pong_;
    close = on_close_;
  }
  if (kind == websocket::frame_type::ping && ping) ping(payload);
  if (kind == websocket::frame_type::pong && pong) pong(payload);
  if (kind == websocket::frame_type::close && close) {
    // The payload of a close frame holds only the reason text here; the code comes from the
    // stream.
    close(ws_.reason().code, std::string_view(ws_.reason().reason));
  }
}

void websocketConn::SetPingHandler(std::function<void(std::string_view)> h) {
  std::lock_guard lk(handlers_mu_);
  on_ping_ = std::move(h);
}
void websocketConn::SetPongHandler(std::function<void(std::string_view)> h) {
  std::lock_guard lk(handlers_mu_);
  on_pong_ = std::move(h);
}
void websocketConn::SetCloseHandler(std::function<void(int, std::string_view)> h) {
  std::lock_guard lk(handlers_mu_);
  on_close_ = std::move(h);
}

// ---- The reader --------------------------------------------------------------------------------

void websocketConn::ReadNext() {
  if (closed_) return;
  // Set once for each whole message. Pings do not extend it: a peer that sends nothing else for 20
  // s, by default, is dropped.
  read_deadline_.Set(Clock::now() + timings_.read);
  ws_.async_read(rbuf_, [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
    self->OnRead(ec, n);
  });
}

void websocketConn::OnRead(const boost::system::error_code& ec, size_t n) {
  read_deadline_.Clear();
  if (ec) {
    // Once closed_ is set, the error is the result of our own close and is not logged.
    if (!closed_ && lg_) lg_->Error(ec.message());
    // The reader's end is the connection's: its writer ends with it and it leaves the registry.
    return CloseHere();
  }
  Msg m{ws_.got_text() ? TextMessage : BinaryMessage, beast::buffers_to_string(rbuf_.data())};
  // Without this the next message would be appended to this one.
  rbuf_.consume(n);
  if (lg_ && lg_->Enabled(log::Level::kDebug)) {
    lg_->Debugf("receive from websocket[{}], msgType[{}], data[{}]", remote_, m.MsgType,
                ForLog(m.Data));
  }
  // A full queue holds the reader until the handler has taken one, and wakes the handler now.
  bool room = read_q_.SendOrPark(
      std::move(m),
      [self = shared_from_this()] { asio::post(self->shard_->io, [self] { self->ReadNext(); }); },
      false);
  // No read is pending while parked and the read deadline is clear, so a slow handler does not
  // time out its peer.
  if (!room) return read_q_.Wake();
  WakeSoon(reader_wake_, &websocketConn::WakeHandler);
  ReadNext();
}

// ---- Wake-ups ----------------------------------------------------------------------------------

void websocketConn::WakeSoon(PendingWake& w, void (websocketConn::*wake)()) {
  if (w.posted) {
    w.again = true;
    return;
  }
  w.posted = true;
  PostWake(w, wake);
}

void websocketConn::PostWake(PendingWake& w, void (websocketConn::*wake)()) {
  // Behind what the loop has ready now: when that was more of the same work (the next message
  // of a run), the wake-up waits for the end of the run.
  asio::post(shard_->io, [self = shared_from_this(), &w, wake] {
    // Example: the first message posts, the second sets again; the wake-up then runs, clears it
    // and goes to the back of the loop, and wakes the waiters on its next turn if nothing more
    // came.
    if (std::exchange(w.again, false)) return self->PostWake(w, wake);
    w.posted = false;
    ((*self).*wake)();
  });
}

void websocketConn::WakeHandler() { read_q_.Wake(); }

void websocketConn::WakeWriters() { room_.notify_all(); }

// ---- The writer --------------------------------------------------------------------------------

Status websocketConn::WriteMessage(int type, std::string data) {
  Msg m{type, std::move(data)};
  bool post = false;
  {
    std::unique_lock lk(wmu_);
    // A close also ends the wait. Ten messages may queue besides the one in current_.
    if (!room_.wait_for(lk, timings_.queue, [&] { return closed_ || wq_.size() < 10; })) {
      return Fail(ErrSendMsgTimeOut);
    }
    if (closed_) return Fail(ErrWebSocketClosed);
    if (lg_ && lg_->Enabled(log::Level::kDebug)) {
      lg_->Debugf("write to websocket chan, {}", ForLog(FormatMsg(m)));
    }
    wq_.push_back(std::move(m));
    // Only the caller that finds the writer idle posts it, which keeps to one chain: the stream
    // allows one write at a time.
    post = !std::exchange(writing_, true);
  }
  if (post) asio::post(shard_->io, [self = shared_from_this()] { self->WriteNext(); });
  return {};
}

void websocketConn::WriteNext() {
  {
    std::lock_guard lk(wmu_);
    if (closed_ || wq_.empty()) {
      // Cleared under the lock that WriteMessage queues under, so a message is either seen here or
      // its sender posts a new chain.
      writing_ = false;
      return;
    }
    // The write buffer only points at the data, so the message stays in a member until the write
    // ends.
    current_ = std::move(wq_.front());
    wq_.pop_front();
  }
  // Those waiting for room are told once the writer has no more ready to write.
  WakeSoon(writer_wake_, &websocketConn::WakeWriters);
  if (lg_ && lg_->Enabled(log::Level::kDebug)) {
    lg_->Debugf("write to websocket[{}] , msgType[{}], data[{}]", remote_, current_.MsgType,
                ForLog(current_.Data));
  }
  write_deadline_.Set(Clock::now() + write_time_.load());
  // A write error is not reported: the reader sees a broken connection.
  auto next = [self = shared_from_this()](const boost::system::error_code&, size_t = 0) {
    self->write_deadline_.Clear();
    self->WriteNext();
  };
  auto buf = asio::buffer(current_.Data);
  switch (current_.MsgType) {
    case PingMessage:
      // The protocol limits control payloads to 125 bytes: of 200, the first 125 are sent.
      ws_.async_ping(websocket::ping_data(current_.Data.substr(0, 125)),
                     [next](const boost::system::error_code& ec) { next(ec); });
      break;
    case PongMessage:
      ws_.async_pong(websocket::ping_data(current_.Data.substr(0, 125)),
                     [next](const boost::system::error_code& ec) { next(ec); });
      break;
    case CloseMessage:
      // The message's data is not used; the code is always normal closure.
      ws_.async_close(websocket::close_code::normal,
                      [next](const boost::system::error_code& ec) { next(ec); });
      break;
    default:
      // A type without a case above goes out as a binary message unless it is TextMessage.
      ws_.text(current_.MsgType == TextMessage);
      ws_.async_write(buf, next);
  }
}

// ---- Closing -----------------------------------------------------------------------------------

Status websocketConn::Close() {
  {
    // Setting the flag under the lock keeps a writer from missing the notification between its
    // check and its sleep.
    std::lock_guard lk(wmu_);
    if (closed_.exchange(true)) return {};
    room_.notify_all();
  }
  read_q_.Close();
  if (auto m = manager_.lock()) m->DelConn(*this);
  // Callers may be on other threads; the socket and deadlines are left to the shard's loop.
  asio::post(shard_->io, [self = shared_from_this()] { self->CloseHere(); });
  return {};
}

void websocketConn::CloseHere() {
  {
    // May run more than once: closing the socket aborts a pending read, whose OnRead comes here
    // again. registered_ and is_open guard the steps that must not repeat.
    std::lock_guard lk(wmu_);
    closed_ = true;
    room_.notify_all();
  }
  read_q_.Close();
  if (auto m = manager_.lock()) m->DelConn(*this);
  read_deadline_.Cancel();
  write_deadline_.Cancel();
  if (registered_) {
    shard_->conns.erase(this);
    registered_ = false;
  }
  auto& s = beast::get_lowest_layer(ws_);
  if (s.is_open()) {
    boost::system::error_code ignored;
    s.shutdown(tcp::socket::shutdown_both, ignored);
    s.close(ignored);
  }
}

}  // namespace pos::transport
