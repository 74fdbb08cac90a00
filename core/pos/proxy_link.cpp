/*
 * Logs the worker in to the proxy service once, then keeps that link up from a background thread.
 * A successful login publishes its client in proxyClient_ and starts the loop, which alternates
 * between Keepalive and reconnecting that same client. Senders read proxyClient_ without taking
 * the login mutex, so a slow login does not hold them up. The destructor joins the loop before it
 * lets go of the client.
 */
#include "core/pos/proxy_link.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/pos/data/store.h"
#include "core/pos/logger.h"
#include "core/pos/state.h"
#include "pkg/base/errors/errors.h"

namespace pos::core {

namespace {

// A non-owning handle on a logger that outlives the link (the worker's logger).
std::shared_ptr<log::Logger> Borrow(log::Logger& lg) {
  // The empty owner leaves the pointer without a control block, so dropping the last copy deletes
  // nothing.
  return std::shared_ptr<log::Logger>(std::shared_ptr<void>(), &lg);
}

// Sleeps `d` unless `stop` comes first; gives false when stopped.
bool Pause(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  // The constant predicate makes wait_for give false on timeout and on stop alike; only the
  // stop_requested test tells them apart.
  return !cv.wait_for(lk, stop, d, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

ProxyTcp::ProxyTcp(ProxyTcpOptions o) : o_(std::move(o)) {}

ProxyTcp::~ProxyTcp() {
  std::lock_guard init(initTcpMu_);
  if (keepalive_.joinable()) {
    keepalive_.request_stop();
    keepalive_.join();
  }
  if (auto pc = proxyClient_.exchange(nullptr)) pc->Close();
  // Clears the global only if it still holds this link's client; one published by another link
  // stays.
  client::DefaultProxyClient.compare_exchange_strong(published_, nullptr);
}

Status ProxyTcp::initProxyTcp(log::Logger& lg, const std::string& token) {
  std::lock_guard init(initTcpMu_);
  auto [ctx, cancel] = WithTimeout(Context::Background(), o_.timings.login_limit);
  struct Cancel {
    Context::CancelFunc& c;
    ~Cancel() { c(); }
  } cancel_at_end{cancel};

  auto rec = data::GetInitConfig(ctx);
  if (!rec) return Fail(rec.error());
  if (!*rec) return Fail(errors::Error(400001, "未初始化").AsError());
  if (proxyClient_.load()) return {};

  auto pc = std::make_shared<client::ProxyClient>((*rec)->ProxyAddress, token, Borrow(lg));
  if (o_.setup) o_.setup(*pc);
  // Published before Connect, so a failed login leaves it there until the next attempt replaces
  // it, while proxyClient_ stays empty.
  client::DefaultProxyClient.store(pc);
  published_ = pc;
  auto res = pc->Connect(ctx);
  if (!res.ok()) {
    l().Errorf("proxy tcp connect, err: {}", res.err->Text());
    if (res.code == 401 || res.code == 403)
      return Fail(errors::Error(500, "账号或密码错误").AsError());
    return Fail(errors::Error(500, "连接代理失败").AsError());
  }
  if (o_.linked) o_.linked(lg);
  (void)hasUpdate.TrySend(std::monostate{});
  // Must come before the thread starts: keepProxyAlive returns at once when it finds no client.
  proxyClient_.store(pc);
  keepalive_ = std::jthread([this, &lg](std::stop_token stop) { keepProxyAlive(lg, stop); });
  return {};
}

Status ProxyTcp::sendToProxy(uint32_t type, std::string_view payload) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), o_.timings.send_limit);
  auto pc = proxyClient_.load();
  Status out;
  if (!pc) {
    out = Fail(client::ErrClientNotFound);
  } else if (auto r = pc->SendMsg(ctx, type, std::string(payload)); !r) {
    out = Fail(r.error());
  }
  cancel();
  return out;
}

void ProxyTcp::keepProxyAlive(log::Logger& lg, std::stop_token stop) {
  auto pc = proxyClient_.load();
  if (!pc) return;
  // Keepalive and Connect get no stop token here; a stop reaches them by closing the client.
  std::stop_callback close_on_stop(stop, [pc] { pc->Close(); });
  const ProxyLinkTimings& t = o_.timings;
  auto pause = t.first_pause;
  auto next_pause = [&] {
    // With the default timings the pause goes 1 s to 4 s, then 16 s since 4 is not above 4, then
    // stays at 4 s.
    if (pause > t.long_pause) return t.long_pause;
    pause *= t.growth;
    return pause;
  };
  bool linked = true;
  while (!stop.stop_requested()) {
    try {
      if (linked) {
        linked = false;  // after Keepalive, also a failed one, the link is made anew
        (void)pc->Keepalive();
        if (stop.stop_requested()) return;
        client::ConnStateCh.Broadcast();
      }
      auto res = pc->Connect(Context::Background());
      if (res.ok()) {
        client::ConnStateCh.Broadcast();
        pause = t.first_pause;
        linked = true;
        continue;
      }
      lg.Errorf("proxy client connect fault, err: {}", res.err->Text());
    } catch (const std::exception& e) {
      lg.Errorf("proxy client keepalive, err: {}", e.what());
    }
    // Reached only after a failed pass; success continues past it with the pause reset.
    if (!(t.pause ? t.pause(stop, next_pause()) : Pause(stop, next_pause()))) return;
  }
}

std::shared_ptr<client::ProxyClient> ProxyTcp::StartedProxyClient() { return proxyClient_.load(); }

}  // namespace pos::core
