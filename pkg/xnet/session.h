// One framed TLS connection of the proxy link. A sender that finds nobody writing writes its
// frame itself, together with what queued meanwhile; only while the socket is full do frames wait
// for the connection's I/O thread. The reader, on the I/O thread, decodes every whole frame it has
// and hands it on at once (a reply to its waiting request, any other message to the receiver). A
// request costs its caller one wake-up, for the reply.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pkg/base/asio/deadline.h"
#include "pkg/base/channel.h"
#include "pkg/base/context.h"
#include "pkg/base/log/logger.h"
#include "pkg/xnet/codec.h"
#include "pkg/xnet/config.h"
#include "pkg/xnet/errors.h"
#include "pkg/xnet/tls_conn.h"
#include "pkg/xnet/wait_manager.h"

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

// The receive queue of a session read by a task of its own (Recv): while it is full the session
// reads no further frames.
using RecvQueue = Channel<MessagePtr>;

class ProxySession : public FrameIO {
 public:
  // Creates the session over `conn`. `cfg` must have its defaults filled in. `manager` may be
  // null; `id` is the session number. Nothing is read before Recv or Start.
  ProxySession(std::unique_ptr<TlsConn> conn, std::shared_ptr<Codec> codec, SessionCfg cfg,
               std::shared_ptr<log::Logger> logger, Manager* manager, uint64_t id);
  // Closes the session and ends its I/O thread. Must not run on that thread.
  ~ProxySession() override;
  ProxySession(const ProxySession&) = delete;
  ProxySession& operator=(const ProxySession&) = delete;

  // Sends `msg` as a request (a new message number is stored in msg->MsgID) and waits for its
  // reply, at most SyncTimeout (20 s) or until ctx ends, whichever comes first. Errors:
  // SessionClosedErr, SessionBlockedErr (not queued in time), RequestTimeoutErr (no reply in
  // time), FrameTooLargeErr (the frame would exceed MaxMsgSize; nothing is sent). The reply may
  // be an error reply (Err set).
  Result<MessagePtr> SyncSend(const Context& ctx, const MessagePtr& msg);
  // SyncSend without waiting: `done` gets the reply or the error. Honours ctx's deadline; a
  // cancellation of ctx after the call does not end the wait.
  void AsyncSend(const Context& ctx, const MessagePtr& msg, ReplyFunc done);

  // Starts reading into the receive queue and gives it; the queue closes when the session ends.
  // Call once, and not together with Start.
  RecvQueue& Recv();
  // Starts reading: `sink` gets every message (replies included) on the I/O thread and must not
  // block. Call once, and not together with Recv.
  void Start(std::function<void(MessagePtr)> sink);

  // Closes once: closes the send queue and the connection, leaves the registry, fails every
  // waiting request with SessionClosedErr. The second call gives SessionClosedErr.
  Status Close();
  // Closes and ends the I/O thread: no handler or sink runs afterwards. Not on that thread.
  void Stop();

  // Queues `msg` for sending; SessionClosedErr when closed (also while queueing),
  // SessionBlockedErr when ctx ends first, FrameTooLargeErr for a frame above MaxMsgSize.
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

  waitManager& Waiters() { return wait_; }

  const uint64_t ID;
  const std::string RemoteIp;
  const std::string RemotePort;

  // FrameIO, as the codec sees the session: a full read of a frame that the reader has whole.
  Status read(std::span<uint8_t> buf) override;
  uint32_t maxMsgSize() const override { return cfg_.MaxMsgSize; }
  log::Logger& logger() override { return *logger_; }

 private:
  struct Sender;

  Status CheckSize(const Message& m) const;
  enum class Offer { kOut, kWaiting, kClosed };
  // Writes `msg` at once when nobody writes, else queues it when the queue has room (kOut).
  // Otherwise the message waits for room, in order (kWaiting), and `waiter` (when not null) gets
  // its sender, whose cv is notified on admission when `wakes` is set.
  // `helper` is the slot of a caller that waits for the reply on its own thread, or null.
  Offer OfferToSend(const MessagePtr& msg, bool wakes, std::shared_ptr<Sender>* waiter,
                    std::shared_ptr<WaitSlot> helper = nullptr);
  // Takes back a sender that is still waiting for room; false once it was admitted.
  bool Withdraw(const std::shared_ptr<Sender>& s);
  // Puts `msg` on the send queue by `until` (or before `ctx` ends); SessionClosedErr or
  // SessionBlockedErr otherwise.
  Status Queue(const MessagePtr& msg, Context::Clock::time_point until, const Context* ctx);
  Status QueueWithin(const MessagePtr& msg, Duration limit);
  // With send_mu_ held: takes the writer's part when nobody has it and the socket has room.
  bool TakeWriterLocked();
  // With send_mu_ held: moves waiting senders into the queue while it has room.
  void AdmitLocked();
  // A message in the send queue, with the slot of its caller when one waits on its own thread.
  struct Queued {
    MessagePtr msg;
    std::shared_ptr<WaitSlot> helper;
  };
  // With send_mu_ held: empties the send queue into `batch` and admits waiting senders.
  void TakeQueueLocked(std::vector<MessagePtr>& batch);
  // As the writer (on any thread): encodes and sends `batch`, then what has queued meanwhile.
  void WriteBatch(std::vector<MessagePtr> batch);
  // As the writer: sends the `frames` frames in wbuf_, the last one's payload followed by
  // `payload` when that is not empty, and empties wbuf_.
  void Flush(size_t frames, std::string_view payload = {});
  // On a waiting caller's thread that was handed the writer's part: writes the send queue.
  void WriteQueued();
  // Tells the I/O thread of a callback request due at `due`.
  void ArmAsync(Context::Clock::time_point due);
  // On the I/O thread: the connection has written all it held back (or failed to).
  void OnSendDone(const Error* err);
  // On the I/O thread.
  void StartReading();
  void ReadMore();
  void OnRead(const boost::system::error_code& ec, size_t n);
  bool DecodeFrames();  // false when reading stops (failure or a full receive queue)
  void ReadFailed(const Error& err);
  void ExpireAsync();

  waitManager wait_;
  Manager* manager_;
  std::unique_ptr<TlsConn> conn_;
  std::shared_ptr<Codec> codec_;
  std::atomic<uint32_t> waitFlag_{0};
  std::atomic<uint32_t> closeFlag_{0};  // changed only by compare-and-swap in Close
  SessionCfg cfg_;
  std::shared_ptr<log::Logger> logger_;
  std::unique_ptr<MsgIDGen> msgIDGen_;

  mutable std::mutex mu_;
  std::string clientID_;  // guarded by mu_
  bool logged_ = false;   // guarded by mu_

  // The send queue and the senders waiting for room in it, oldest first.
  std::mutex send_mu_;
  std::deque<Queued> sendq_;                          // guarded by send_mu_
  std::deque<std::shared_ptr<Sender>> send_waiters_;  // guarded by send_mu_
  bool send_closed_ = false;                          // guarded by send_mu_
  bool writer_busy_ = false;                          // guarded by send_mu_; a sender is writing
  bool congested_ = false;  // guarded by send_mu_; the socket holds back many bytes
  std::string wbuf_;        // the writer's frames; used by the writer only

  // I/O-thread state.
  std::vector<uint8_t> rbuf_;  // bytes read, not yet decoded: [rpos_, rlen_)
  size_t rpos_ = 0, rlen_ = 0;
  Context::Clock::time_point frame_start_;  // when the current length or body began to arrive
  bool length_done_ = false;                // the current frame's length has arrived
  bool reading_ = false;
  std::atomic<int> waiting_callers_{0};  // SyncSend calls waiting for their replies
  std::function<void(MessagePtr)> sink_;
  std::unique_ptr<RecvQueue> recvq_;
  // The earliest due time of a callback request that the I/O thread knows of.
  std::atomic<Context::Clock::rep> async_due_{
      Context::Clock::time_point::max().time_since_epoch().count()};
  bool read_timed_out_ = false;
  std::unique_ptr<Deadline> read_deadline_, async_deadline_;
};

// Creates a session without a registry (number 1).
std::shared_ptr<ProxySession> NewProxySession(std::unique_ptr<TlsConn> conn,
                                              std::shared_ptr<Codec> codec, SessionCfg cfg,
                                              std::shared_ptr<log::Logger> logger);

// The largest request payload that fits in one frame of `max_msg_size`.
constexpr size_t MaxRequestPayload(uint32_t max_msg_size) {
  return max_msg_size > kRequestHeaderLen ? max_msg_size - kRequestHeaderLen : 0;
}

}  // namespace pos::xnet
