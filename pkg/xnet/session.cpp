#include "pkg/xnet/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

#include "pkg/base/log/mask.h"
#include "pkg/xnet/manager.h"

namespace pos::xnet {

using Clock = Context::Clock;

// A sender waiting for room in the send queue. The writer admits waiters in order: it moves the
// message into the queue and wakes the waiting thread, or only marks it admitted for a request
// that waits for its reply anyway (its slot ends the wait).
struct ProxySession::Sender {
  MessagePtr msg;
  std::shared_ptr<WaitSlot> helper;  // as in Queued
  std::condition_variable cv;        // the waiting thread's own, when `wakes` is set
  bool admitted = false;             // guarded by send_mu_
  bool canceled = false;             // guarded by send_mu_
  bool wakes = false;                // a thread waits on cv for its admission
};

ProxySession::ProxySession(std::unique_ptr<TlsConn> conn, std::shared_ptr<Codec> codec,
                           SessionCfg cfg, std::shared_ptr<log::Logger> logger, Manager* manager,
                           uint64_t id)
    : ID(id),
      RemoteIp(conn->RemoteIp()),
      RemotePort(conn->RemotePort()),
      manager_(manager),
      conn_(std::move(conn)),
      codec_(std::move(codec)),
      cfg_(std::move(cfg)),
      logger_(std::move(logger)),
      msgIDGen_(std::make_unique<DefaultMsgIdGen>()),
      rbuf_(64 * 1024) {
  auto& io = conn_->io();
  read_deadline_ = std::make_unique<Deadline>(io, [this] {
    read_timed_out_ = true;
    conn_->CancelIo();
  });
  async_deadline_ = std::make_unique<Deadline>(io, [this] { ExpireAsync(); });
  conn_->SetWriteDeadline(cfg_.WriteDeadLine);
  conn_->OnSendDone([this](const Error* err) { OnSendDone(err); });
  logger_->Debugf("new session, ip[{}], port[{}]", RemoteIp, RemotePort);
}

void ProxySession::Stop() {
  (void)Close();
  conn_->Stop();
}

ProxySession::~ProxySession() {
  Stop();
  // The timers go while their context still exists; no handler runs any more.
  read_deadline_.reset();
  async_deadline_.reset();
}

std::shared_ptr<ProxySession> NewProxySession(std::unique_ptr<TlsConn> conn,
                                              std::shared_ptr<Codec> codec, SessionCfg cfg,
                                              std::shared_ptr<log::Logger> logger) {
  return std::make_shared<ProxySession>(std::move(conn), std::move(codec), std::move(cfg),
                                        std::move(logger), nullptr, 1);
}

Status ProxySession::CheckSize(const Message& m) const {
  // An error reply's payload is its small LinkError text, written by the codec.
  if (m.Reply && m.Err) return {};
  size_t payload = m.Reply ? m.ResData.size() : m.ReqData.size();
  size_t header = m.Reply ? kReplyHeaderLen : kRequestHeaderLen;
  if (payload + header > cfg_.MaxMsgSize) return Fail(FrameTooLargeErr);
  return {};
}

// ---- Sending -----------------------------------------------------------------------------------
//
// The sender that finds the writer idle becomes the writer: it encodes what the queue holds and
// hands it to the connection, which writes it at once from this thread. Only while the socket
// is full do messages wait in the queue (and senders for room in it); the connection's I/O
// thread then writes on when it has room.

// Bytes waiting for the socket above which the writer takes no more messages.
constexpr size_t kCongested = 256 * 1024;
// Encoded bytes from which the writer sends what it has encoded of a batch.
constexpr size_t kWriteChunk = 64 * 1024;
// Queued payload bytes from which the I/O thread hands the writing to a waiting caller.
constexpr size_t kHandOffBytes = 64 * 1024;

bool ProxySession::TakeWriterLocked() {
  if (writer_busy_ || congested_ || send_closed_) return false;
  writer_busy_ = true;
  return true;
}

void ProxySession::AdmitLocked() {
  while (!send_waiters_.empty() && sendq_.size() < static_cast<size_t>(cfg_.SendChSize)) {
    auto s = std::move(send_waiters_.front());
    send_waiters_.pop_front();
    sendq_.push_back({s->msg, std::move(s->helper)});
    s->admitted = true;
    if (s->wakes) s->cv.notify_one();
  }
}

void ProxySession::TakeQueueLocked(std::vector<MessagePtr>& batch) {
  batch.clear();
  for (auto& q : sendq_) batch.push_back(std::move(q.msg));
  sendq_.clear();
  AdmitLocked();
}

ProxySession::Offer ProxySession::OfferToSend(const MessagePtr& msg, bool wakes,
                                              std::shared_ptr<Sender>* waiter,
                                              std::shared_ptr<WaitSlot> helper) {
  std::unique_lock lk(send_mu_);
  if (send_closed_) return Offer::kClosed;
  if (sendq_.empty() && send_waiters_.empty() && TakeWriterLocked()) {
    lk.unlock();
    WriteBatch({msg});
    return Offer::kOut;
  }
  if (sendq_.size() < static_cast<size_t>(cfg_.SendChSize) && send_waiters_.empty()) {
    sendq_.push_back({msg, std::move(helper)});
    return Offer::kOut;
  }
  auto s = std::make_shared<Sender>();
  s->msg = msg;
  s->helper = std::move(helper);
  s->wakes = wakes;
  send_waiters_.push_back(s);
  if (waiter != nullptr) *waiter = std::move(s);
  return Offer::kWaiting;
}

bool ProxySession::Withdraw(const std::shared_ptr<Sender>& s) {
  std::lock_guard lk(send_mu_);
  if (s->admitted) return false;
  std::erase(send_waiters_, s);
  return true;
}

Status ProxySession::Queue(const MessagePtr& msg, Clock::time_point until, const Context* ctx) {
  std::shared_ptr<Sender> me;
  switch (OfferToSend(msg, true, &me)) {
    case Offer::kClosed:
      return Fail(SessionClosedErr);
    case Offer::kOut:
      return {};
    case Offer::kWaiting:
      break;
  }
  uint64_t hook = 0;
  if (ctx != nullptr && ctx->Cancellable()) {
    hook = ctx->OnDone([this, w = std::weak_ptr<Sender>(me)] {
      if (auto s = w.lock()) {
        std::lock_guard lk(send_mu_);
        s->canceled = true;
        s->cv.notify_one();
      }
    });
  }
  std::unique_lock lk(send_mu_);
  me->cv.wait_until(lk, until, [&] { return me->admitted || me->canceled || send_closed_; });
  bool admitted = me->admitted;
  if (!admitted) std::erase(send_waiters_, me);
  bool closed = send_closed_;
  lk.unlock();
  if (hook != 0) ctx->RemoveOnDone(hook);
  if (admitted) return {};
  return Fail(closed ? SessionClosedErr : SessionBlockedErr);
}

void ProxySession::Flush(size_t frames, std::string_view payload) {
  if (frames == 0) return;
  const std::string_view parts[] = {wbuf_, payload};
  if (auto st = conn_->Send(std::span(parts, payload.empty() ? 1 : 2)); !st && !IsClosed()) {
    logger_->Errorf("Session write, err: {}", st.error());
    // A failed write does not close the session: the reader notices a broken connection.
    for (size_t i = 0; i < frames; ++i) logger_->Errorf("fault to write data, err: {}", st.error());
  }
  wbuf_.clear();
}

void ProxySession::WriteBatch(std::vector<MessagePtr> batch) {
  const bool debug = logger_->Enabled(log::Level::kDebug);
  for (;;) {
    wbuf_.clear();
    size_t frames = 0;
    for (const auto& mp : batch) {
      const Message& m = *mp;
      if (debug) {
        logger_->Debugf("send msg, msg_id: {}, req_crc_id:{:x}, res_crc_id: {:x}", m.MsgID,
                        m.ReqCrcId, m.ResCrcId);
      }
      size_t start = wbuf_.size();
      std::string_view payload;
      if (auto st = codec_->PacketHeadInto(m, *this, wbuf_, payload); !st) {
        wbuf_.resize(start);
        logger_->Errorf("fault to package msg, err: {}", st.error());
        continue;
      }
      if (debug) {
        // Only the header: a login frame's payload carries the token.
        size_t header = 4 + (m.Reply ? kReplyHeaderLen : kRequestHeaderLen);
        logger_->Debugf("send data: {} (+{} payload bytes)",
                        Hex(std::string_view(wbuf_).substr(start, header)),
                        wbuf_.size() - start - header + payload.size());
      }
      ++frames;
      // Small frames go out together; large ones each as soon as it is made, so the far end
      // reads the first while the next is encrypted, and the buffers stay small. A large
      // payload is encrypted from its message, without a copy into the buffer.
      if (payload.size() >= kWriteChunk) {
        Flush(frames, payload);
        frames = 0;
        continue;
      }
      wbuf_.append(payload);
      if (wbuf_.size() >= kWriteChunk) {
        Flush(frames);
        frames = 0;
      }
    }
    Flush(frames);
    std::lock_guard lk(send_mu_);
    // Asked under send_mu_: while the connection holds bytes back, its OnSendDone is still to
    // come and finds congested_ set; once it has none, no OnSendDone would clear it.
    if (conn_->Backlog() > kCongested) congested_ = true;
    if (send_closed_ || congested_ || sendq_.empty()) {
      writer_busy_ = false;
      return;
    }
    TakeQueueLocked(batch);
  }
}

void ProxySession::OnSendDone(const Error* err) {
  if (err != nullptr && !IsClosed()) {
    logger_->Errorf("Session write, err: {}", *err);
    logger_->Errorf("fault to write data, err: {}", *err);
  }
  std::vector<MessagePtr> batch;
  {
    std::lock_guard lk(send_mu_);
    congested_ = false;
    if (sendq_.empty() || !TakeWriterLocked()) return;
    // Encrypting much on this thread would hold back the replies: a caller that waits for its
    // own reply anyway writes it, unless the queue holds so little that a wake-up costs more.
    size_t bytes = 0;
    for (const auto& q : sendq_) bytes += q.msg->ReqData.size() + q.msg->ResData.size();
    if (bytes >= kHandOffBytes) {
      for (const auto& q : sendq_) {
        if (q.helper && waitManager::HandOff(*q.helper)) return;  // the writer's part is its
      }
    }
    TakeQueueLocked(batch);
  }
  WriteBatch(std::move(batch));
}

void ProxySession::WriteQueued() {
  std::vector<MessagePtr> batch;
  {
    std::lock_guard lk(send_mu_);
    if (send_closed_ || sendq_.empty()) {
      writer_busy_ = false;
      return;
    }
    TakeQueueLocked(batch);
  }
  WriteBatch(std::move(batch));
}

Status ProxySession::SendWithCtx(const Context& ctx, const MessagePtr& msg) {
  if (IsClosed()) return Fail(SessionClosedErr);
  if (auto st = CheckSize(*msg); !st) return st;
  if (ctx.Cancellable() && ctx.Done()) return Fail(SessionBlockedErr);
  return Queue(msg, ctx.Deadline().value_or(Clock::time_point::max()), &ctx);
}

Status ProxySession::QueueWithin(const MessagePtr& msg, Duration limit) {
  Status st = IsClosed() ? Fail(SessionClosedErr) : CheckSize(*msg);
  if (st) st = Queue(msg, Clock::now() + limit, nullptr);
  if (!st) logger_->Errorf("fault to send msg, err: {}", st.error());
  return st;
}

Result<uint64_t> ProxySession::Request(const MessagePtr& msg) {
  auto st = QueueWithin(msg, cfg_.SendTimeout);
  if (!st) return Fail(st.error());
  return msg->MsgID;
}

Status ProxySession::Reply(const MessagePtr& msg) {
  msg->Reply = true;
  return QueueWithin(msg, cfg_.SendTimeout);
}

Status ProxySession::Push(const MessagePtr& msg) { return QueueWithin(msg, cfg_.SendTimeout); }

Result<MessagePtr> ProxySession::SyncSend(const Context& ctx, const MessagePtr& msg) {
  if (IsClosed()) return Fail(SessionClosedErr);
  if (auto st = CheckSize(*msg); !st) return Fail(st.error());
  const bool cancellable = ctx.Cancellable();
  if (cancellable && ctx.Done()) return Fail(SessionBlockedErr);
  uint64_t id = msgIDGen_->UUID();
  msg->MsgID = id;
  auto slot = wait_.Add(id);
  struct Cleanup {
    waitManager& w;
    uint64_t id;
    ~Cleanup() { w.Remove(id); }
  } cleanup{wait_, id};

  Clock::time_point until = Clock::now() + cfg_.SyncTimeout;
  if (auto d = ctx.Deadline(); d && *d < until) until = *d;
  uint64_t hook = 0;
  if (cancellable) hook = ctx.OnDone([slot] { waitManager::Wake(*slot); });
  struct Unhook {
    const Context& ctx;
    uint64_t hook;
    ~Unhook() {
      if (hook != 0) ctx.RemoveOnDone(hook);
    }
  } unhook{ctx, hook};

  // A request that waits for room in the send queue sleeps on its slot all along: its admission
  // wakes nobody, and its reply wakes it once.
  std::shared_ptr<Sender> waiting;
  if (OfferToSend(msg, false, &waiting, slot) == Offer::kClosed) return Fail(SessionClosedErr);
  MessagePtr reply;
  bool closed = false;
  // Only a lone request looks for its reply before it sleeps: beside others, the replies come
  // in batches and the looking would take the processor from the threads that make them.
  const bool alone = waiting_callers_.fetch_add(1, std::memory_order_relaxed) == 0;
  for (bool write_turn = true; write_turn;) {
    std::tie(reply, closed) = wait_.Wait(*slot, until, write_turn, alone);
    if (write_turn) WriteQueued();
  }
  waiting_callers_.fetch_sub(1, std::memory_order_relaxed);
  if (!reply) {
    if (closed || IsClosed()) return Fail(SessionClosedErr);
    if (waiting && Withdraw(waiting)) return Fail(SessionBlockedErr);
    return Fail(RequestTimeoutErr);
  }
  const Message& r = *reply;
  if (logger_->Enabled(log::Level::kDebug)) {
    std::string client_id = ClientID();
    if (msg->Secret) {
      logger_->Debugf("wait receive, clientID[{}], msgID[{}], CrcID[{:x}], data[({} bytes)]",
                      client_id, r.MsgID, r.ResCrcId, r.ResData.size());
    } else {
      logger_->Debugf("wait receive, clientID[{}], msgID[{}], CrcID[{:x}], data[{}]", client_id,
                      r.MsgID, r.ResCrcId, log::Masked{r.ResData});
    }
  }
  return reply;
}

void ProxySession::AsyncSend(const Context& ctx, const MessagePtr& msg, ReplyFunc done) {
  if (IsClosed()) return done(Fail(SessionClosedErr));
  if (auto st = CheckSize(*msg); !st) return done(Fail(st.error()));
  if (ctx.Cancellable() && ctx.Done()) return done(Fail(SessionBlockedErr));
  Clock::time_point due = Clock::now() + cfg_.SyncTimeout;
  if (auto d = ctx.Deadline(); d && *d < due) due = *d;
  const uint64_t id = msgIDGen_->UUID();
  msg->MsgID = id;
  wait_.AddCallback(id, std::move(done), due);
  ArmAsync(due);
  if (OfferToSend(msg, false, nullptr) == Offer::kClosed) {
    std::shared_ptr<WaitSlot> slot;
    if (wait_.Take(id, slot)) slot->done(Fail(SessionClosedErr));
  }
}

// The I/O thread keeps the time of the callback requests; it is told only of a request due
// before the earliest time it knows of (it looks at every waiting request when its timer fires).
void ProxySession::ArmAsync(Clock::time_point due) {
  const Clock::rep want = due.time_since_epoch().count();
  Clock::rep armed = async_due_.load();
  while (want < armed) {
    if (async_due_.compare_exchange_weak(armed, want)) {
      conn_->Post([this, due] { async_deadline_->SetEarlier(due); });
      return;
    }
  }
}

void ProxySession::ExpireAsync() {
  // Forgotten first: a request made from here on tells the thread again; one made before is
  // seen by the walk below.
  async_due_ = Clock::time_point::max().time_since_epoch().count();
  Clock::time_point next;
  for (uint64_t id : wait_.Due(Clock::now(), next)) {
    std::shared_ptr<WaitSlot> slot;
    if (!wait_.Take(id, slot)) continue;
    bool queued = true;
    {
      std::lock_guard lk(send_mu_);
      auto it = std::find_if(send_waiters_.begin(), send_waiters_.end(),
                             [id](const auto& s) { return s->msg->MsgID == id; });
      if (it != send_waiters_.end()) {
        send_waiters_.erase(it);
        queued = false;
      }
    }
    slot->done(Fail(queued ? RequestTimeoutErr : SessionBlockedErr));
  }
  if (next != Clock::time_point::max()) ArmAsync(next);
}

// ---- Closing -----------------------------------------------------------------------------------

Status ProxySession::Close() {
  uint32_t open = 0;
  if (!closeFlag_.compare_exchange_strong(open, 1)) return Fail(SessionClosedErr);
  {
    std::lock_guard lk(send_mu_);
    send_closed_ = true;
    for (auto& s : send_waiters_) {
      if (s->wakes) s->cv.notify_one();
    }
    send_waiters_.clear();
    sendq_.clear();
  }
  auto st = conn_->Close();
  if (manager_ != nullptr) manager_->Remove(this);
  wait_.CloseAll();
  {
    std::lock_guard lk(mu_);
    if (recvq_) recvq_->Close();
  }
  return st;
}

void ProxySession::SetLogged(std::string client_id) {
  std::lock_guard lk(mu_);
  clientID_ = std::move(client_id);
  logged_ = true;
}

bool ProxySession::Logged() const {
  std::lock_guard lk(mu_);
  return logged_;
}

std::string ProxySession::ClientID() const {
  std::lock_guard lk(mu_);
  return clientID_;
}

}  // namespace pos::xnet
