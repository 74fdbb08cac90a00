/*
 * Keeps one current link to the proxy service behind mu_ and replaces it as a whole. Connect
 * retires the old link, logs in on a new one and makes it current only after the login reply was
 * taken in. Keepalive, SendMsg and AsyncSendMsg copy the shared pointer and then work without the
 * lock, so a replaced link can still be in use; it waits in retired_ until its other holders are
 * gone. Close cancels a context that is never renewed, which ends the client for good.
 */
#include "core/pos/client/proxy_client.h"

#include "api/proxy/messages.h"
#include "core/pos/data/store.h"

namespace pos::core::client {

ProxyClient::ProxyClient(std::string addr, std::string token, std::shared_ptr<log::Logger> lg)
    : Addr(std::move(addr)),
      lg_(std::move(lg)),
      token_(std::move(token)),
      closed_(WithCancel(Context::Background())) {}

ProxyClient::~ProxyClient() {
  Close();
  std::list<std::shared_ptr<xnet::Client>> all;
  {
    std::lock_guard lk(mu_);
    // Only moves the links out under the lock; they are freed after it is released, since freeing
    // one joins its tasks.
    all.swap(retired_);
    if (client_) all.push_back(std::move(client_));
  }
  all.clear();
}

std::string ProxyClient::Token() const {
  std::lock_guard lk(mu_);
  return token_;
}

std::string ProxyClient::ClientID() const {
  std::lock_guard lk(mu_);
  return client_id_;
}

std::shared_ptr<xnet::Client> ProxyClient::Current() const {
  std::lock_guard lk(mu_);
  return client_;
}

// Puts a closed link aside and frees the retired links that have no other holder. This class hands
// out copies of client_ only, never of a retired entry, so a link still in use stays listed until
// a later call or the destructor. A null link is fine and just runs the sweep.
void ProxyClient::Retire(std::shared_ptr<xnet::Client> c) {
  std::list<std::shared_ptr<xnet::Client>> free;
  {
    std::lock_guard lk(mu_);
    if (c) retired_.push_back(std::move(c));
    // A retired link nobody else holds can be freed here, on a task that is not its own.
    for (auto it = retired_.begin(); it != retired_.end();) {
      if (it->use_count() == 1) {
        // The iterator steps on before splice moves its node; afterwards it would walk on in the
        // other list.
        free.splice(free.end(), retired_, it++);
      } else {
        ++it;
      }
    }
  }
  free.clear();  // joins their tasks outside the lock
}

void ProxyClient::Close() {
  closed_.second();
  if (auto c = Current()) (void)c->Session->Close();
}

ConnectResult ProxyClient::Connect(const Context& ctx) {
  std::shared_ptr<xnet::Client> old;
  {
    std::lock_guard lk(mu_);
    old = std::move(client_);
  }
  if (old) (void)old->Session->Close();
  Retire(std::move(old));
  if (closed_.first.Done()) return {500, ErrClientClosed};

  xnet::ClientCfg cfg;
  cfg.Session = Session;
  cfg.Address = Addr;
  cfg.DialTimeout = DialTimeout;
  auto made = xnet::NewClient(cfg, lg_, PushHandler, QuickPushHandler);
  if (!made) return {500, made.error()};
  std::shared_ptr<xnet::Client> link(std::move(*made));
  auto fail = [&](uint32_t code, Error err) -> ConnectResult {
    (void)link->Session->Close();
    Retire(std::move(link));
    return {code, std::move(err)};
  };

  auto req = std::make_shared<xnet::Message>();
  req->ReqCrcId = api::proxy::kLoginReq;
  req->ReqData = api::proxy::LoginReq{Token()}.ToJson();
  req->Secret = true;  // the payloads carry the token
  auto reply = link->Request(ctx, req);
  if (!reply) return fail(500, reply.error());
  const xnet::Message& r = **reply;
  if (r.Err) return fail(r.ErrCode, *r.Err);

  if (!r.ResData.empty()) {
    auto res = api::proxy::LoginRes::FromJson(r.ResData);
    if (!res) return fail(500, res.error());
    if (!res->clientID.empty()) {
      {
        std::lock_guard lk(mu_);
        client_id_ = res->clientID;
      }
      data::SetClientID(res->clientID);
    }
    if (!res->token.empty()) {
      {
        std::lock_guard lk(mu_);
        // Stored before AccountChange runs, so when that callback fails the login, the next
        // Connect already uses the new token.
        token_ = res->token;
      }
      if (AccountChange) {
        if (auto st = AccountChange(r.ResData); !st) return fail(500, st.error());
      }
    }
  }

  ProxyConnState.exchange(1);
  {
    std::lock_guard lk(mu_);
    client_ = std::move(link);
  }
  // A Close that ran during the login found no current link to close, so the check is repeated now
  // that there is one.
  if (closed_.first.Done()) Close();
  return {200, std::nullopt};
}

Status ProxyClient::Keepalive() {
  int failures = 0;
  std::optional<Error> last;
  xnet::Duration wait = Timings.first;
  for (;;) {
    if (closed_.first.WaitFor(wait)) {
      if (!last) last = ErrClientClosed;
      break;
    }
    auto c = Current();
    // Having no link counts as a failed ping, with the same pauses and the same limit.
    Result<xnet::MessagePtr> reply = Fail(ErrClientNotFound);
    if (c) {
      auto ping = std::make_shared<xnet::Message>();
      ping->ReqCrcId = api::proxy::kPingReq;
      reply = c->Request(Context::Background(), ping);
    }
    if (!reply) {
      lg_->Error(reply.error().Text());
      last = reply.error();
      if (++failures >= Timings.max_failures) break;
      // Failures 1, 2 and 3 pick entries 0, 1 and 2. The min keeps the index inside the array when
      // max_failures is set above 4.
      wait = Timings.after_failure[std::min(failures, 3) - 1];
      continue;
    }
    // An error reply counts as answered: its payload is empty, so wx_connected reads as 0.
    int32_t wx = 0;
    if (auto res = api::proxy::PingRes::FromJson((*reply)->ResData)) wx = res->wx_connected;
    int32_t next = wx > 1 ? 3 : 2;
    // Connect leaves the state at 1, so the first answer after a login changes it to 2 or 3 and
    // signals; equal answers after that stay quiet.
    if (ProxyConnState.exchange(next) != next) ConnStateCh.Broadcast();
    failures = 0;
    wait = Timings.after_answer;
  }
  ProxyConnState.exchange(0);
  return Fail(*last);
}

Result<std::string> ProxyClient::SendMsg(const Context& ctx, uint32_t type, std::string payload) {
  auto c = Current();
  if (!c) return Fail(ErrClientNotFound);
  auto req = std::make_shared<xnet::Message>();
  req->ReqCrcId = type;
  req->ReqData = std::move(payload);
  auto reply = c->Request(ctx, req);
  if (!reply) return Fail(reply.error());
  if ((*reply)->Err) return Fail(*(*reply)->Err);
  return std::move((*reply)->ResData);
}

void ProxyClient::AsyncSendMsg(const Context& ctx, uint32_t type, std::string payload,
                               std::function<void(Result<std::string>)> done) {
  auto c = Current();
  if (!c) return done(Fail(ErrClientNotFound));
  auto req = std::make_shared<xnet::Message>();
  req->ReqCrcId = type;
  req->ReqData = std::move(payload);
  // The callback captures only done, not this, so it doesn't depend on the client object when the
  // reply arrives.
  c->AsyncRequest(ctx, req, [done = std::move(done)](Result<xnet::MessagePtr> reply) {
    if (!reply) return done(Fail(reply.error()));
    if ((*reply)->Err) return done(Fail(*(*reply)->Err));
    done(std::move((*reply)->ResData));
  });
}

}  // namespace pos::core::client
