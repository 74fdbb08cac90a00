// One framed TLS connection of the proxy link: a send task that writes frames from the send
// queue, a receive task that reads frames into the receive queue, a table of requests waiting
// for their replies, and a close signal.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "pkg/channel.h"
#include "pkg/context.h"
#include "pkg/log/logger.h"
#include "pkg/xnet/codec.h"
#include "pkg/xnet/config.h"
#include "pkg/xnet/errors.h"
#include "pkg/xnet/tls_conn.h"

namespace pos::xnet {

class Manager;

// The source of message numbers.
class MsgIDGen {
 public:
  virtual ~MsgIDGen() = default;
  virtual uint64_t UUID() = 0;
};

// An atomic counter: the first number is 1.
class DefaultMsgIdGen : public MsgIDGen {
 public:
  uint64_t UUID() override { return ++n_; }

 private:
  std::atomic<uint64_t> n_{0};
};

// One waiting request's slot: holds at most one reply; closing it wakes the request.
using WaitSlot = Channel<MessagePtr>;

// The waiter table: message number -> slot. Delivery never blocks and never fails.
class waitManager {
 public:
  std::shared_ptr<WaitSlot> Add(uint64_t id);
  void Remove(uint64_t id);
  // Hands `reply` to the slot of its number; dropped when there is none or it holds one already.
  void Deliver(const MessagePtr& reply);
  std::shared_ptr<WaitSlot> Get(uint64_t id) const;
  // Closes every slot (their requests fail with SessionClosedErr) and empties the table.
  void CloseAll();

 private:
  mutable std::shared_mutex mu_;
  std::map<uint64_t, std::shared_ptr<WaitSlot>> slots_;  // guarded by mu_
};

class ProxySession : public FrameIO {
 public:
  // Creates the session over `conn` and starts its send task (when SendChSize > 0). `cfg` must
  // have its defaults filled in. `manager` may be null; `id` is the session number.
  ProxySession(std::unique_ptr<TlsConn> conn, std::shared_ptr<Codec> codec, SessionCfg cfg,
               std::shared_ptr<log::Logger> logger, Manager* manager, uint64_t id);
  // Closes the session and joins its tasks. Must not run on one of the session's own tasks.
  ~ProxySession() override;
  ProxySession(const ProxySession&) = delete;
  ProxySession& operator=(const ProxySession&) = delete;

  // Sends `msg` as a request (a new message number is stored in msg->MsgID) and waits for its
  // reply, at most SyncTimeout (20 s) or until ctx's deadline, whichever comes first. Errors:
  // SessionClosedErr, SessionBlockedErr (not queued in time), RequestTimeoutErr (no reply in
  // time). The reply may be an error reply (Err set).
  Result<MessagePtr> SyncSend(const Context& ctx, const MessagePtr& msg);

  // Starts the receive task and gives the receive queue, which it closes when the session ends.
  // Call once.
  Channel<MessagePtr>& Recv();

  // Closes once: fires the close signal, closes the send queue and the connection, leaves the
  // registry, fails every waiting request. The second call gives SessionClosedErr.
  Status Close();

  // Queues `msg` for sending; SessionClosedErr when closed (also while queueing),
  // SessionBlockedErr when ctx ends first.
  Status SendWithCtx(const Context& ctx, const MessagePtr& msg);
  // Queues `msg` within SendTimeout; gives its message number.
  Result<uint64_t> Request(const MessagePtr& msg);
  // Marks `msg` as a reply and queues it within SendTimeout.
  Status Reply(const MessagePtr& msg);
  // Queues `msg` unchanged within SendTimeout.
  Status Push(const MessagePtr& msg);

  bool SetWaite() {
    uint32_t zero = 0;
    return waitFlag_.compare_exchange_strong(zero, 1);
  }
  bool IsWaiting() const { return waitFlag_.load() == 1; }
  void SetLogged(std::string client_id);
  bool Logged() const;
  std::string ClientID() const;
  uint64_t GenMsgId() { return msgIDGen_->UUID(); }
  std::shared_ptr<WaitSlot> GetWaitMsgByID(uint64_t id) const { return wait_.Get(id); }
  bool IsClosed() const { return closeFlag_.load() == 1; }
  // Fires when the session closes.
  const Context& CloseSignal() const { return close_.first; }

  waitManager& Waiters() { return wait_; }

  const uint64_t ID;
  const std::string RemoteIp;
  const std::string RemotePort;

  // FrameIO: full read with the read deadline, the largest frame, the logger.
  Status read(std::span<uint8_t> buf) override;
  Status write(std::span<const uint8_t> buf);
  uint32_t maxMsgSize() const override { return cfg_.MaxMsgSize; }
  log::Logger& logger() override { return *logger_; }

 private:
  void SendLoop();
  void RecvLoop();
  Status QueueWithin(const MessagePtr& msg, Duration limit);

  waitManager wait_;
  Manager* manager_;
  std::unique_ptr<TlsConn> conn_;
  std::shared_ptr<Codec> codec_;
  std::atomic<uint32_t> waitFlag_{0};
  std::atomic<uint32_t> closeFlag_{0};             // changed only by compare-and-swap in Close
  std::pair<Context, Context::CancelFunc> close_;  // the close signal and its trigger
  std::unique_ptr<Channel<MessagePtr>> sendCh_;
  std::unique_ptr<Channel<MessagePtr>> recvCh_;
  SessionCfg cfg_;
  mutable std::mutex mu_;
  std::string clientID_;  // guarded by mu_
  bool logged_ = false;   // guarded by mu_
  std::shared_ptr<log::Logger> logger_;
  std::unique_ptr<MsgIDGen> msgIDGen_;
  std::once_flag recvOnce_;
  std::thread sendTask_, recvTask_;  // joined by the destructor
};

// Creates a session without a registry (number 1).
std::shared_ptr<ProxySession> NewProxySession(std::unique_ptr<TlsConn> conn,
                                              std::shared_ptr<Codec> codec, SessionCfg cfg,
                                              std::shared_ptr<log::Logger> logger);

}  // namespace pos::xnet
