// The proxy link's start at the first login, the task that keeps it alive and reconnects it,
// and the page handlers' way to send one message on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/pos/client/proxy_client.h"
#include "pkg/base/error.h"
#include "pkg/base/log/logger.h"

namespace pos::core {

// The durations of the link's start and keep-alive loop, and how the loop waits out a retry pause;
// tests shorten the durations and record the pauses.
struct ProxyLinkTimings {
  std::chrono::milliseconds login_limit{10000};  // the whole of initProxyTcp's store read and login
  std::chrono::milliseconds send_limit{10000};   // one sendToProxy
  std::chrono::milliseconds first_pause{1000};   // the retry pause after a successful connect
  std::chrono::milliseconds long_pause{4000};    // the pause once the retry pause exceeds it
  int growth = 4;                                // the retry pause grows by this factor
  // Waits out one retry pause unless `stop` comes first; gives false when stopped. Empty: sleeps.
  std::function<bool(std::stop_token stop, std::chrono::milliseconds pause)> pause;
};

// The login function and the send function that the page handlers are given.
using LoginFunc = std::function<Status(log::Logger& lg, const std::string& token)>;
using SendToProxyFunc = std::function<Status(uint32_t type, std::string_view payload)>;

// What the worker's link is made with.
struct ProxyTcpOptions {
  ProxyLinkTimings timings;
  // Settles each new client before it connects (the push handlers, the account-change event,
  // session settings).
  std::function<void(client::ProxyClient&)> setup;
  // Runs once the link has logged in for the first time, before the keep-alive task starts (the
  // worker starts its release check there).
  std::function<void(log::Logger& lg)> linked;
};

// The worker's link to the proxy service. Its client, once started, is also the process's
// DefaultProxyClient.
class ProxyTcp {
 public:
  explicit ProxyTcp(ProxyTcpOptions o);
  // Stops the keep-alive task, closes the started client and forgets it as DefaultProxyClient.
  ~ProxyTcp();
  ProxyTcp(const ProxyTcp&) = delete;
  ProxyTcp& operator=(const ProxyTcp&) = delete;

  // Connects and logs in to the proxy service at the stored address, once per run: without a
  // station record it fails with "code: 400001, msg: 未初始化"; a refused login (401, 403) with
  // "code: 500, msg: 账号或密码错误"; any other failure with "code: 500, msg: 连接代理失败"
  // (logged "proxy tcp connect, err: ..."), and the next call tries again. After a successful
  // login it runs `linked`, wakes the release checker, and starts the keep-alive task; later
  // calls give no error and do nothing. Concurrent calls run one after the other.
  Status initProxyTcp(log::Logger& lg, const std::string& token);

  // Sends one message on the link within send_limit; the reply is not used. Before the first
  // successful login: "client not found".
  Status sendToProxy(uint32_t type, std::string_view payload);

  // The keep-alive task's body: Keepalive until the link fails, signal ConnStateCh, reconnect
  // (pauses of 4 s, 16 s, then 4 s after each further failure, each failure logged "proxy client
  // connect fault, err: ..."), signal again, and so on until `stop`. A failure raised inside is
  // logged "proxy client keepalive, err: ..." and the loop goes on after its pause.
  void keepProxyAlive(log::Logger& lg, std::stop_token stop);

  // The started link's client, or none before the first successful login.
  std::shared_ptr<client::ProxyClient> StartedProxyClient();

 private:
  const ProxyTcpOptions o_;
  std::mutex initTcpMu_;  // serialises initProxyTcp
  std::atomic<std::shared_ptr<client::ProxyClient>> proxyClient_;
  std::jthread keepalive_;  // written under initTcpMu_
  // The client last made DefaultProxyClient (written under initTcpMu_).
  std::shared_ptr<client::ProxyClient> published_;
};

}  // namespace pos::core
