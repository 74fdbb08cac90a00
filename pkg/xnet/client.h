// The client side of the proxy link: a session to the proxy service plus the dispatch task that
// hands replies to their waiting requests and every push to the handler on a task of its own.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "pkg/xnet/session.h"

namespace pos::xnet {

// Called for every frame that is not a reply, each on a task of its own; the result is ignored
// and no reply frame is sent for it.
using Handler = std::function<Status(log::Logger&, const MessagePtr&, ProxySession&)>;

class Client {
 public:
  // Closes the session and joins the dispatch task and every push task still running. Must not
  // run on one of the client's own tasks.
  ~Client();

  // SyncSend on the client's session.
  Result<MessagePtr> Request(const Context& ctx, const MessagePtr& msg) {
    return Session->SyncSend(ctx, msg);
  }

  std::shared_ptr<ProxySession> Session;

 private:
  friend Result<std::unique_ptr<Client>> NewClient(ClientCfg, std::shared_ptr<log::Logger>,
                                                   Handler);
  Client() = default;
  void Dispatch();
  void RunPush(const MessagePtr& msg);
  void ReapPushes(bool all);

  std::shared_ptr<log::Logger> lg_;
  Handler handler_;
  std::thread dispatch_;
  struct PushTask {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex push_mu_;
  std::list<PushTask> pushes_;  // guarded by push_mu_
};

// Dials cfg.Address (TCP and TLS handshake within cfg.DialTimeout, 3 s by default), checking
// the certificate unless cfg.Session.VerifyCert is off (which is logged as a warning), fills
// the defaults into cfg, creates the session and starts the dispatch task.
Result<std::unique_ptr<Client>> NewClient(ClientCfg cfg, std::shared_ptr<log::Logger> lg,
                                          Handler handler);

}  // namespace pos::xnet
