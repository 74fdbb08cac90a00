#include "core/pos/proxy_link.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/pos/config/config.h"
#include "core/pos/data/store.h"
#include "core/pos/logger.h"
#include "core/pos/state.h"
#include "core/pos/task/version_task.h"
#include "pkg/errors/errors.h"

namespace pos::core {

namespace {

struct LinkState {
  std::mutex initTcpMu;  // serialises initProxyTcp
  std::atomic<std::shared_ptr<client::ProxyClient>> proxyClient;
  std::mutex mu;
  ProxyLinkTimings timings;                         // guarded by mu
  std::function<void(client::ProxyClient&)> setup;  // guarded by mu
  std::jthread keepalive;                           // written under initTcpMu
};

LinkState& link() {
  static LinkState s;
  return s;
}

ProxyLinkTimings Timings() {
  std::lock_guard lk(link().mu);
  return link().timings;
}

// A non-owning handle on a logger that outlives the link (the worker's logger).
std::shared_ptr<log::Logger> Borrow(log::Logger& lg) {
  return std::shared_ptr<log::Logger>(std::shared_ptr<void>(), &lg);
}

// Sleeps `d` unless `stop` comes first; gives false when stopped.
bool Pause(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  return !cv.wait_for(lk, stop, d, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

Status initProxyTcp(log::Logger& lg, const std::string& token) {
  auto& s = link();
  std::lock_guard init(s.initTcpMu);
  const ProxyLinkTimings t = Timings();
  auto [ctx, cancel] = WithTimeout(Context::Background(), t.login_limit);
  struct Cancel {
    Context::CancelFunc& c;
    ~Cancel() { c(); }
  } cancel_at_end{cancel};

  auto rec = data::GetInitConfig(ctx);
  if (!rec) return Fail(rec.error());
  if (!*rec) return Fail(errors::Error(400001, "未初始化").AsError());
  if (s.proxyClient.load()) return {};

  auto pc = std::make_shared<client::ProxyClient>((*rec)->ProxyAddress, token, Borrow(lg));
  pc->Session.VerifyCert = config::conf().verifyCert;
  pc->Session.CaFile = config::conf().proxyCaFile;
  {
    std::lock_guard lk(s.mu);
    if (s.setup) s.setup(*pc);
  }
  client::DefaultProxyClient.store(pc);
  auto res = pc->Connect(ctx);
  if (!res.ok()) {
    l().Errorf("proxy tcp connect, err: {}", res.err->Text());
    if (res.code == 401 || res.code == 403)
      return Fail(errors::Error(500, "账号或密码错误").AsError());
    return Fail(errors::Error(500, "连接代理失败").AsError());
  }
  task::StartVersionTask(lg);
  (void)hasUpdate.TrySend(std::monostate{});
  s.proxyClient.store(pc);
  s.keepalive = std::jthread([&lg](std::stop_token stop) { keepProxyAlive(lg, stop); });
  return {};
}

Status sendToProxy(uint32_t type, std::string_view payload) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), Timings().send_limit);
  auto pc = link().proxyClient.load();
  Status out;
  if (!pc) {
    out = Fail(client::ErrClientNotFound);
  } else if (auto r = pc->SendMsg(ctx, type, std::string(payload)); !r) {
    out = Fail(r.error());
  }
  cancel();
  return out;
}

void keepProxyAlive(log::Logger& lg, std::stop_token stop) {
  auto pc = link().proxyClient.load();
  if (!pc) return;
  std::stop_callback close_on_stop(stop, [pc] { pc->Close(); });
  const ProxyLinkTimings t = Timings();
  auto pause = t.first_pause;
  auto next_pause = [&] {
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
    if (!(t.pause ? t.pause(stop, next_pause()) : Pause(stop, next_pause()))) return;
  }
}

std::shared_ptr<client::ProxyClient> StartedProxyClient() { return link().proxyClient.load(); }

void SetProxyClientSetup(std::function<void(client::ProxyClient&)> setup) {
  std::lock_guard lk(link().mu);
  link().setup = std::move(setup);
}

void SetProxyLinkTimings(ProxyLinkTimings t) {
  std::lock_guard lk(link().mu);
  link().timings = t;
}

void ResetProxyLinkForTests() {
  auto& s = link();
  std::lock_guard init(s.initTcpMu);
  if (s.keepalive.joinable()) {
    s.keepalive.request_stop();
    s.keepalive.join();
  }
  s.keepalive = std::jthread();
  if (auto pc = s.proxyClient.exchange(nullptr)) pc->Close();
  client::DefaultProxyClient.store(nullptr);
}

}  // namespace pos::core
