/*
 * Connects to the proxy and sorts what arrives: replies go to their waiting requests, pushes to
 * the quick handler and then, if not taken, to a task. Reading starts last, once the client is
 * filled in, and teardown stops the session before joining the tasks.
 */
#include "pkg/xnet/client.h"

namespace pos::xnet {

Result<std::unique_ptr<Client>> NewClient(ClientCfg cfg, std::shared_ptr<log::Logger> lg,
                                          Handler handler, QuickHandler quick) {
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
  c->quick_ = std::move(quick);
  c->Session = std::make_shared<ProxySession>(std::move(*conn), std::make_shared<Code>(),
                                              cfg.Session, lg, nullptr, 1);
  // The raw pointer holds because the destructor stops the session before the members go.
  c->Session->Start([raw = c.get()](MessagePtr m) { raw->Dispatch(m); });
  return c;
}

Client::~Client() {
  // No dispatch runs after this, so no push task starts any more.
  Session->Stop();
  // The tasks use this client and its session, so both must outlive them.
  pushes_.Join();
}

void Client::Dispatch(const MessagePtr& msg) {
  if (Session->IsClosed()) return;
  if (msg->Reply) return Session->Waiters().Deliver(msg);
  if (quick_) {
    try {
      if (quick_(*lg_, msg)) return;
    } catch (const std::exception& e) {
      lg_->Errorf("handler panic, {}", e.what());
      // A push whose quick handler threw is dropped, not passed on to handler_.
      return;
    }
  }
  if (!handler_) return;
  pushes_.Go([this, msg] {
    try {
      (void)handler_(*lg_, msg, *Session);
    } catch (const std::exception& e) {
      lg_->Errorf("handler panic, {}", e.what());
    }
  });
}

}  // namespace pos::xnet
