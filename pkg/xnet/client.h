// The client side of the proxy link: a session to the proxy service whose replies go straight to
// their waiting requests and whose pushes go to the quick handler on the link's own thread, or to
// the handler, each on a task of its own.
#pragma once

#include <functional>
#include <memory>

#include "pkg/base/task_set.h"
#include "pkg/xnet/session.h"

namespace pos::xnet {

// Called for every frame that is not a reply, each on a task of its own; the result is ignored
// and no reply frame is sent for it.
using Handler = std::function<Status(log::Logger&, const MessagePtr&, ProxySession&)>;
// Asked first for every frame that is not a reply, on the dispatching thread itself: true when it
// has taken the push there (it must not block, as no frame is read meanwhile), false to hand the
// push to the Handler on a task of its own (without a Handler it is dropped). Pushes that only
// queue work take no task each this way, however many come.
using QuickHandler = std::function<bool(log::Logger&, const MessagePtr&)>;

class Client {
 public:
  // Closes the session and joins every push task still running. Must not run on one of the
  // client's own tasks.
  ~Client();

  // SyncSend on the client's session.
  Result<MessagePtr> Request(const Context& ctx, const MessagePtr& msg) {
    return Session->SyncSend(ctx, msg);
  }
  // AsyncSend on the client's session.
  void AsyncRequest(const Context& ctx, const MessagePtr& msg, ReplyFunc done) {
    Session->AsyncSend(ctx, msg, std::move(done));
  }

  std::shared_ptr<ProxySession> Session;

 private:
  friend Result<std::unique_ptr<Client>> NewClient(ClientCfg, std::shared_ptr<log::Logger>, Handler,
                                                   QuickHandler);
  Client() = default;
  // On the session's I/O thread.
  void Dispatch(const MessagePtr& msg);

  std::shared_ptr<log::Logger> lg_;
  Handler handler_;
  QuickHandler quick_;
  TaskSet pushes_;  // one task per push that quick_ did not take
};

// Dials cfg.Address (TCP and TLS handshake within cfg.DialTimeout, 3 s by default), checking
// the certificate unless cfg.Session.VerifyCert is off (which is logged as a warning), fills
// the defaults into cfg, creates the session and starts reading.
Result<std::unique_ptr<Client>> NewClient(ClientCfg cfg, std::shared_ptr<log::Logger> lg,
                                          Handler handler, QuickHandler quick = nullptr);

}  // namespace pos::xnet
