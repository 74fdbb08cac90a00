// The station's client of the proxy service: connects and logs in with the page's token, keeps
// the link alive with pings and reports the link's state, and sends the other parts' requests.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/pos/client/conn_state.h"
#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"
#include "pkg/xnet/client.h"

namespace pos::core::client {

// SendMsg without a link.
inline const Error ErrClientNotFound = Error::Sentinel("client not found");
// Keepalive ended because the client was closed.
inline const Error ErrClientClosed = Error::Sentinel("proxy client closed");

// The keep-alive schedule.
struct KeepaliveTimings {
  xnet::Duration first = std::chrono::seconds(10);        // first ping after the start
  xnet::Duration after_answer = std::chrono::seconds(5);  // next ping after an answer
  // Next ping after the 1st, 2nd and 3rd failure; the 4th failure ends the run.
  xnet::Duration after_failure[3] = {std::chrono::milliseconds(500), std::chrono::seconds(1),
                                     std::chrono::seconds(2)};
  int max_failures = 4;
};

// The outcome of Connect: 200 on success; 500 for a failure of the station's own side; the
// error reply's err_code when the proxy service refuses (401 and 403: wrong credentials).
struct ConnectResult {
  uint32_t code = 500;
  std::optional<Error> err;
  bool ok() const { return !err; }
};

class ProxyClient {
 public:
  ProxyClient(std::string addr, std::string token, std::shared_ptr<log::Logger> lg);
  // Closes the link and joins every task of it. Not to be called from a push handler.
  ~ProxyClient();
  ProxyClient(const ProxyClient&) = delete;
  ProxyClient& operator=(const ProxyClient&) = delete;

  // Closes the current link, opens a new one and logs in with Token(). On success the state
  // becomes 1 (without a signal) and the new link is current; after a failure there is none.
  // Called by one task at a time.
  ConnectResult Connect(const Context& ctx);

  // Pings until the link is judged lost (the 4th failure in a row; an answered ping starts the
  // count again) or Close() is called; then sets the state to 0 (without a signal) and gives
  // the last failure. Signals ConnStateCh whenever an answer changes the state.
  Status Keepalive();

  // Sends one request and gives the reply's payload; an error reply gives an error whose text
  // is its err_msg. Without a link: ErrClientNotFound. Safe from many tasks at once.
  Result<std::string> SendMsg(const Context& ctx, uint32_t type, std::string payload);
  // SendMsg without waiting: `done` gets the payload or the error once, on the link's I/O thread
  // (or at once on this thread). Honours ctx's deadline.
  void AsyncSendMsg(const Context& ctx, uint32_t type, std::string payload,
                    std::function<void(Result<std::string>)> done);

  // Closes the link for good: a running Keepalive returns at once, later calls fail.
  void Close();

  std::string Token() const;
  std::string ClientID() const;

  const std::string Addr;

  // Settings; set them before the first Connect.
  xnet::SessionCfg Session;       // zero values take the link's defaults
  xnet::Duration DialTimeout{0};  // 0: the link's default of 3 s
  KeepaliveTimings Timings;
  xnet::Handler PushHandler;            // pushes the quick handler declines, a task each
  xnet::QuickHandler QuickPushHandler;  // asked first, on the link's own thread
  // Sends "event.page.accountChanged" with the login reply's payload to every window.
  std::function<Status(std::string_view)> AccountChange;

 private:
  std::shared_ptr<xnet::Client> Current() const;
  void Retire(std::shared_ptr<xnet::Client> c);

  std::shared_ptr<log::Logger> lg_;
  mutable std::mutex mu_;
  std::string token_;                                 // guarded by mu_
  std::string client_id_;                             // guarded by mu_
  std::shared_ptr<xnet::Client> client_;              // guarded by mu_; the current link
  std::list<std::shared_ptr<xnet::Client>> retired_;  // guarded by mu_; closed, not yet freed
  std::pair<Context, Context::CancelFunc> closed_;
};

// The worker's proxy client; none until the first login creates it.
inline std::atomic<std::shared_ptr<ProxyClient>> DefaultProxyClient;

}  // namespace pos::core::client
