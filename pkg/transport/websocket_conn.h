// One upgraded connection of a WebSocket registry, living on the shard that accepted it.
#pragma once

#include <atomic>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "pkg/base/asio/deadline.h"
#include "pkg/transport/server_core.h"
#include "pkg/transport/websocket.h"

namespace pos::transport {

// How long a handler waiting for the next message looks for it before it sleeps: the gap
// between the messages of a run is shorter, and a sleeping handler costs a wake-up each.
inline constexpr std::chrono::microseconds kHandlerSpin{50};

class websocketConn final : public WebSocketConn,
                            public ServerConn,
                            public std::enable_shared_from_this<websocketConn> {
 public:
  using Stream = boost::beast::websocket::stream<asio::ip::tcp::socket>;

  websocketConn(Shard& shard, asio::ip::tcp::socket sock, std::weak_ptr<WebSocket> manager,
                const WebSocketTimings& timings, log::Logger* lg);
  ~websocketConn() override;

  // On the shard's thread: answers the upgrade request; `done` gets whether it succeeded.
  void Accept(Request& req, const http::fields& extra, const Upgrader& up,
              std::function<void(bool)> done);
  // On the shard's thread: starts the reader and the writer under `id`.
  void Run(std::string id);

  Status Close() override;
  void CloseNow() override { CloseHere(); }  // ServerConn, on the shard's thread
  std::string ID() const override { return id_; }
  Channel<Msg>& Read() override { return read_q_; }
  Status WriteMessage(int type, std::string data) override;
  std::string LocalAddr() const override { return local_; }
  std::string RemoteAddr() const override { return remote_; }
  std::string Subprotocol() const override { return subprotocol_; }
  void SetPingHandler(std::function<void(std::string_view)> h) override;
  void SetPongHandler(std::function<void(std::string_view)> h) override;
  void SetCloseHandler(std::function<void(int, std::string_view)> h) override;
  void SetWriteDeadline(std::chrono::milliseconds d) override { write_time_ = d; }
  int NetConn() const override { return fd_; }

 private:
  void ReadNext();
  void OnRead(const boost::system::error_code& ec, size_t n);
  void WriteNext();
  void CloseHere();  // on the shard's thread

  // A wake-up of the threads that wait on a queue, put off until the shard's loop has run what
  // it has ready, so that a run of messages costs one wake-up (and one preemption of this thread
  // on a busy machine) rather than one each. On the shard's thread.
  struct PendingWake {
    bool posted = false;  // a wake-up waits in the loop
    bool again = false;   // more of the work came since it was posted
  };
  void WakeSoon(PendingWake& w, void (websocketConn::*wake)());
  void PostWake(PendingWake& w, void (websocketConn::*wake)());
  void WakeHandler();
  void WakeWriters();
  void OnControl(boost::beast::websocket::frame_type kind, std::string_view payload);

  std::shared_ptr<Shard> shard_;  // keeps the loop while the connection lives
  Stream ws_;
  std::weak_ptr<WebSocket> manager_;
  const WebSocketTimings timings_;
  log::Logger* lg_;
  std::string id_, local_, remote_, subprotocol_;
  int fd_ = -1;
  std::atomic<std::chrono::milliseconds> write_time_;
  std::atomic<bool> closed_{false};

  Channel<Msg> read_q_{10, kHandlerSpin};
  boost::beast::flat_buffer rbuf_;
  Deadline read_deadline_, write_deadline_;

  std::mutex wmu_;
  std::condition_variable room_;           // a writer is waiting for room in wq_
  std::deque<Msg> wq_;                     // guarded by wmu_; the writer's queue
  bool writing_ = false;                   // guarded by wmu_; a write runs or is posted
  bool registered_ = false;                // on the shard's thread: in the shard's set
  Msg current_;                            // on the shard's thread: the message being written
  PendingWake reader_wake_, writer_wake_;  // on the shard's thread

  std::mutex handlers_mu_;
  std::function<void(std::string_view)> on_ping_, on_pong_;  // guarded by handlers_mu_
  std::function<void(int, std::string_view)> on_close_;      // guarded by handlers_mu_
};

}  // namespace pos::transport
