// A registry of server sessions keyed by the peer's host: one session per host.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "pkg/base/once.h"
#include "pkg/xnet/session.h"

namespace pos::xnet {

class Manager {
 public:
  // Creates a session bound to this registry over `conn` and registers it under its RemoteIp.
  // When that host has a session already, the new one is closed and the call fails with
  // "ip existed, ip: <host>". The caller owns the returned session; the registry only refers to
  // it until it closes.
  Result<std::shared_ptr<ProxySession>> NewSession(std::unique_ptr<TlsConn> conn,
                                                   std::shared_ptr<Codec> codec, SessionCfg cfg,
                                                   std::shared_ptr<log::Logger> logger);

  // The registered session of `host`, or null.
  std::shared_ptr<ProxySession> GetSessionByIp(const std::string& host) const;

  // Once: closes every registered session and waits until all have left the registry.
  void Dispose();

  // The number of registered sessions.
  int Count() const;

 private:
  friend class ProxySession;
  // Called by a closing session bound to this registry.
  void Remove(ProxySession* s);

  mutable std::shared_mutex mu_;
  std::map<std::string, std::weak_ptr<ProxySession>> sessions_;  // guarded by mu_
  std::map<std::string, ProxySession*> raw_;                     // guarded by mu_
  std::atomic<uint64_t> counter_{0};
  std::atomic<bool> disposing_{false};
  Once dispose_once_;
  mutable std::mutex count_mu_;
  std::condition_variable count_cv_;
  int count_ = 0;  // guarded by count_mu_
};

}  // namespace pos::xnet
