// The WebSocket connection registry of an HttpServer route: upgraded connections by id, each with
// a reader and a writer task (on the server's I/O threads) and queues of ten messages each way.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/asio/asio.h"
#include "pkg/base/channel.h"
#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"
#include "pkg/base/task_set.h"
#include "pkg/transport/http_message.h"

namespace pos::transport {

struct Shard;

// WebSocket frame types.
inline constexpr int TextMessage = 1;
inline constexpr int BinaryMessage = 2;
inline constexpr int CloseMessage = 8;
inline constexpr int PingMessage = 9;
inline constexpr int PongMessage = 10;

struct Msg {
  int MsgType = 0;   // a frame type above
  std::string Data;  // the payload bytes
};

// "{MsgType:1 Data:[104 105]}": the message with its field names, the data as byte values.
std::string FormatMsg(const Msg& m);

// What WriteMessage gives when its message found no room in the queue in time.
inline const Error ErrSendMsgTimeOut = Error::Sentinel("send msg time out");
// What WriteMessage gives once the connection has closed.
inline const Error ErrWebSocketClosed = Error::Sentinel("websocket: close sent");

class WebSocketConn {
 public:
  virtual ~WebSocketConn() = default;
  // Closes the network connection (no closing handshake) and leaves the registry.
  virtual Status Close() = 0;
  virtual std::string ID() const = 0;
  // The received text and binary messages in order; closed once the connection has ended.
  virtual Channel<Msg>& Read() = 0;
  // Queues a message of `type` for the writer, waiting for room at most the queue time (2 s):
  // ErrSendMsgTimeOut then, ErrWebSocketClosed once closed.
  virtual Status WriteMessage(int type, std::string data) = 0;

  // The underlying connection.
  virtual std::string LocalAddr() const = 0;
  virtual std::string RemoteAddr() const = 0;
  virtual std::string Subprotocol() const = 0;
  // Handlers of received control frames, run on the connection's I/O thread (pings are answered
  // and closes acknowledged whatever the handlers do).
  virtual void SetPingHandler(std::function<void(std::string_view)> h) = 0;
  virtual void SetPongHandler(std::function<void(std::string_view)> h) = 0;
  virtual void SetCloseHandler(std::function<void(int code, std::string_view reason)> h) = 0;
  // The time each write may take from now on (10 s at first).
  virtual void SetWriteDeadline(std::chrono::milliseconds d) = 0;
  // The socket's descriptor.
  virtual int NetConn() const = 0;
};

// Runs for each new connection on a task of its own (the error is always none); the connection
// closes when it returns.
using WebSocketFunc = std::function<void(std::shared_ptr<WebSocketConn>, std::optional<Error>)>;
// Gives a new connection its id.
using IDGenerateFunc = std::function<std::string()>;

// How requests are upgraded.
struct Upgrader {
  // Offered sub-protocols in the server's order of preference; the first the client also names
  // is chosen.
  std::vector<std::string> Subprotocols;
  // Whether a request may connect; unset: only when it carries no Origin or one whose host is
  // the request's Host.
  std::function<bool(const Request&)> CheckOrigin;
  // The largest message read; a larger one ends the connection.
  size_t ReadLimit = 16 * 1024 * 1024;
};

// The registry's fixed durations (tests shorten them).
struct WebSocketTimings {
  std::chrono::milliseconds read{std::chrono::seconds(20)};   // for each message read
  std::chrono::milliseconds write{std::chrono::seconds(10)};  // for each message written
  std::chrono::milliseconds queue{std::chrono::seconds(2)};   // WriteMessage's wait for room
};

class WebSocket : public std::enable_shared_from_this<WebSocket> {
 public:
  // Owned by a shared_ptr (connections refer to it weakly).
  WebSocket(std::string pattern, WebSocketFunc handler, log::Logger* lg);
  // Closes every connection and joins the handler tasks.
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  std::string Pattern;
  WebSocketFunc Handler;
  Upgrader upgrader;
  http::fields Header;    // extra fields of the upgrade answer
  IDGenerateFunc nextID;  // unset: "1", "2", ...
  log::Logger* lg;        // may be null
  WebSocketTimings Timings;

  // Takes over an upgrade request that arrived on `shard` (from HttpServer::Upgrade's route):
  // answers it and, when the upgrade succeeds, registers the connection, starts its reader and
  // writer and runs Handler. A failed upgrade is logged (Error) and answered.
  void Upgrade(Shard& shard, asio::ip::tcp::socket sock, boost::beast::flat_buffer buf,
               Request& req);

  void AddConn(const std::shared_ptr<WebSocketConn>& c);
  void DelConn(const WebSocketConn& c);
  std::shared_ptr<WebSocketConn> GetConn(const std::string& id) const;
  // WriteMessage on the connection `id`; an unknown id sends nothing and gives no error.
  Status SendMsg(const std::string& id, int type, std::string data) const;
  // WriteMessage on every connection registered at the call, in the order of their ids; gives
  // the error of the last one that failed, or none.
  Status BroadcastMsg(int type, const std::string& data) const;

 private:
  std::string NewID();

  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<WebSocketConn>> clients_;  // guarded by mu_
  std::atomic<uint64_t> counter_{0};
  TaskSet handlers_;  // one task per connection with a Handler
};

}  // namespace pos::transport
