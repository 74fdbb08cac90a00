#include "pkg/xnet/session.h"

#include <fmt/format.h>

#include <cerrno>

#include "pkg/log/mask.h"
#include "pkg/xnet/manager.h"

namespace pos::xnet {

std::shared_ptr<WaitSlot> waitManager::Add(uint64_t id) {
  auto slot = std::make_shared<WaitSlot>(1);
  std::unique_lock lk(mu_);
  slots_[id] = slot;
  return slot;
}

void waitManager::Remove(uint64_t id) {
  std::unique_lock lk(mu_);
  slots_.erase(id);
}

void waitManager::Deliver(const MessagePtr& reply) {
  std::shared_lock lk(mu_);
  auto it = slots_.find(reply->MsgID);
  if (it != slots_.end()) (void)it->second->TrySend(reply);
}

std::shared_ptr<WaitSlot> waitManager::Get(uint64_t id) const {
  std::shared_lock lk(mu_);
  auto it = slots_.find(id);
  return it == slots_.end() ? nullptr : it->second;
}

void waitManager::CloseAll() {
  std::unique_lock lk(mu_);
  for (auto& [id, slot] : slots_) slot->Close();
  slots_.clear();
}

ProxySession::ProxySession(std::unique_ptr<TlsConn> conn, std::shared_ptr<Codec> codec,
                           SessionCfg cfg, std::shared_ptr<log::Logger> logger, Manager* manager,
                           uint64_t id)
    : ID(id),
      RemoteIp(conn->RemoteIp()),
      RemotePort(conn->RemotePort()),
      manager_(manager),
      conn_(std::move(conn)),
      codec_(std::move(codec)),
      close_(WithCancel(Context::Background())),
      cfg_(std::move(cfg)),
      logger_(std::move(logger)),
      msgIDGen_(std::make_unique<DefaultMsgIdGen>()) {
  if (cfg_.SendChSize > 0) {
    sendCh_ = std::make_unique<Channel<MessagePtr>>(static_cast<size_t>(cfg_.SendChSize));
    sendTask_ = std::thread([this] { SendLoop(); });
  }
  logger_->Debugf("new session, ip[{}], port[{}]", RemoteIp, RemotePort);
}

ProxySession::~ProxySession() {
  (void)Close();
  if (sendTask_.joinable()) sendTask_.join();
  if (recvTask_.joinable()) recvTask_.join();
}

std::shared_ptr<ProxySession> NewProxySession(std::unique_ptr<TlsConn> conn,
                                              std::shared_ptr<Codec> codec, SessionCfg cfg,
                                              std::shared_ptr<log::Logger> logger) {
  return std::make_shared<ProxySession>(std::move(conn), std::move(codec), std::move(cfg),
                                        std::move(logger), nullptr, 1);
}

Status ProxySession::read(std::span<uint8_t> buf) {
  auto st = conn_->ReadFull(buf, cfg_.ReadDeadLine);
  if (!st) logger_->Errorf("Session read, err: {}", st.error());
  return st;
}

Status ProxySession::write(std::span<const uint8_t> buf) {
  auto st = conn_->WriteFull(buf, cfg_.WriteDeadLine);
  if (!st) logger_->Errorf("Session write, err: {}", st.error());
  return st;
}

void ProxySession::SendLoop() {
  for (;;) {
    std::optional<MessagePtr> next = sendCh_->Recv(close_.first);
    if (!next || close_.first.Done()) break;
    const Message& m = **next;
    logger_->Debugf("send msg, msg_id: {}, req_crc_id:{:x}, res_crc_id: {:x}", m.MsgID, m.ReqCrcId,
                    m.ResCrcId);
    auto frame = codec_->Packet(m, *this);
    if (!frame) {
      logger_->Errorf("fault to package msg, err: {}", frame.error());
      continue;
    }
    // Only the header: a login frame's payload carries the token.
    size_t header = 4 + (m.Reply ? kReplyHeaderLen : kRequestHeaderLen);
    logger_->Debugf("send data: {} (+{} payload bytes)",
                    Hex(std::string_view(*frame).substr(0, header)), frame->size() - header);
    auto st = write(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(frame->data()), frame->size()));
    if (!st) logger_->Errorf("fault to write data, err: {}", st.error());
  }
  (void)Close();
}

Channel<MessagePtr>& ProxySession::Recv() {
  std::call_once(recvOnce_, [this] {
    recvCh_ = std::make_unique<Channel<MessagePtr>>(
        static_cast<size_t>(cfg_.RecvChSize > 0 ? cfg_.RecvChSize : 1));
    recvTask_ = std::thread([this] { RecvLoop(); });
  });
  return *recvCh_;
}

void ProxySession::RecvLoop() {
  try {
    for (;;) {
      auto msg = codec_->UnPack(*this);
      if (!msg) {
        // A peer that resets the connection is an ordinary end, not worth an error line.
        if (msg.error().SysCode() != ECONNRESET) {
          logger_->Errorf("session unpack err: {}", msg.error());
        }
        break;
      }
      if (!recvCh_->Send(std::move(*msg), close_.first)) break;
    }
  } catch (const std::exception& e) {
    logger_->Errorf("Recv, err: {}", e.what());
  }
  recvCh_->Close();
  (void)Close();
}

Status ProxySession::Close() {
  uint32_t open = 0;
  if (!closeFlag_.compare_exchange_strong(open, 1)) return Fail(SessionClosedErr);
  close_.second();
  if (sendCh_) sendCh_->Close();
  auto st = conn_->Close();
  if (manager_ != nullptr) manager_->Remove(this);
  wait_.CloseAll();
  return st;
}

Status ProxySession::SendWithCtx(const Context& ctx, const MessagePtr& msg) {
  if (IsClosed() || !sendCh_) return Fail(SessionClosedErr);
  auto [qctx, cancel] = WithCancel(ctx);
  uint64_t hook = close_.first.OnDone(cancel);
  bool ok = sendCh_->Send(msg, qctx);
  close_.first.RemoveOnDone(hook);
  cancel();
  if (ok) return {};
  if (IsClosed() || sendCh_->Closed()) return Fail(SessionClosedErr);
  return Fail(SessionBlockedErr);
}

Status ProxySession::QueueWithin(const MessagePtr& msg, Duration limit) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), limit);
  auto st = SendWithCtx(ctx, msg);
  cancel();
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
  uint64_t id = msgIDGen_->UUID();
  msg->MsgID = id;
  auto slot = wait_.Add(id);
  struct Cleanup {
    waitManager& w;
    uint64_t id;
    ~Cleanup() { w.Remove(id); }
  } cleanup{wait_, id};

  auto [rctx, cancel] = WithTimeout(ctx, cfg_.SyncTimeout);
  struct CancelOnExit {
    Context::CancelFunc f;
    ~CancelOnExit() { f(); }
  } cancel_on_exit{cancel};

  if (auto st = SendWithCtx(rctx, msg); !st) return Fail(st.error());

  std::optional<MessagePtr> reply = slot->Recv(rctx);
  if (!reply) {
    if (slot->Closed() || IsClosed()) return Fail(SessionClosedErr);
    return Fail(RequestTimeoutErr);
  }
  const Message& r = **reply;
  std::string client_id = ClientID();
  if (msg->Secret) {
    logger_->Debugf("wait receive, clientID[{}], msgID[{}], CrcID[{:x}], data[({} bytes)]",
                    client_id, r.MsgID, r.ResCrcId, r.ResData.size());
  } else {
    logger_->Debugf("wait receive, clientID[{}], msgID[{}], CrcID[{:x}], data[{}]", client_id,
                    r.MsgID, r.ResCrcId, log::Masked{r.ResData});
  }
  return *reply;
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
