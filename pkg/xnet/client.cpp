#include "pkg/xnet/client.h"

namespace pos::xnet {

Result<std::unique_ptr<Client>> NewClient(ClientCfg cfg, std::shared_ptr<log::Logger> lg,
                                          Handler handler) {
  if (!cfg.Session.VerifyCert) {
    lg->Warnf("proxy certificate checks are off (verifyCert), any certificate of {} is accepted",
              cfg.Address);
  }
  auto ctx = NewClientContext({cfg.Session.VerifyCert, cfg.Session.CaFile});
  if (!ctx) return Fail(ctx.error());
  Duration limit = cfg.DialTimeout.count() > 0 ? cfg.DialTimeout : kDefaultDialTimeout;
  auto conn = TlsConn::Dial(*ctx, cfg.Address, cfg.Session.VerifyCert, limit);
  if (!conn) return Fail(conn.error());
  cfg.Session.FillDefaults();

  std::unique_ptr<Client> c(new Client());
  c->lg_ = lg;
  c->handler_ = std::move(handler);
  c->Session = std::make_shared<ProxySession>(std::move(*conn), std::make_shared<Code>(),
                                              cfg.Session, lg, nullptr, 1);
  c->dispatch_ = std::thread([raw = c.get()] { raw->Dispatch(); });
  return c;
}

Client::~Client() {
  (void)Session->Close();
  if (dispatch_.joinable()) dispatch_.join();
  ReapPushes(true);
}

void Client::Dispatch() {
  Channel<MessagePtr>& in = Session->Recv();
  while (!Session->IsClosed()) {
    std::optional<MessagePtr> msg = in.Recv();
    if (!msg) break;
    if ((*msg)->Reply) {
      Session->Waiters().Deliver(*msg);
      continue;
    }
    RunPush(*msg);
  }
}

void Client::RunPush(const MessagePtr& msg) {
  ReapPushes(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lk(push_mu_);
  pushes_.push_back({std::thread([this, msg, done] {
                       if (handler_) {
                         try {
                           (void)handler_(*lg_, msg, *Session);
                         } catch (const std::exception& e) {
                           lg_->Errorf("handler panic, {}", e.what());
                         }
                       }
                       *done = true;
                     }),
                     done});
}

void Client::ReapPushes(bool all) {
  std::list<PushTask> finished;
  {
    std::lock_guard lk(push_mu_);
    for (auto it = pushes_.begin(); it != pushes_.end();) {
      if (all || it->done->load()) {
        finished.splice(finished.end(), pushes_, it++);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : finished) t.thread.join();
}

}  // namespace pos::xnet
