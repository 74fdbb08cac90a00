/*
 * Keeps at most one registered session per peer host and closes them together on disposal.
 * NewSession enters a session in both maps and raises count_; the session's own Close comes back
 * through Remove, which lowers it again. The count has a mutex of its own because Dispose closes
 * sessions while it holds mu_, then waits on the count alone.
 */
#include "pkg/xnet/manager.h"

#include <fmt/format.h>

#include <vector>

namespace pos::xnet {

Result<std::shared_ptr<ProxySession>> Manager::NewSession(std::unique_ptr<TlsConn> conn,
                                                          std::shared_ptr<Codec> codec,
                                                          SessionCfg cfg,
                                                          std::shared_ptr<log::Logger> logger) {
  cfg.FillDefaults();
  uint64_t id = ++counter_;
  std::string host = conn->RemoteIp();
  {
    std::shared_lock lk(mu_);
    if (raw_.count(host) != 0) {
      lk.unlock();
      // Not bound to the registry, so closing it leaves the registered session in place.
      auto dup = std::make_shared<ProxySession>(std::move(conn), std::move(codec), std::move(cfg),
                                                std::move(logger), nullptr, id);
      (void)dup->Close();
      return Fail(Error(fmt::format("ip existed, ip: {}", host)));
    }
  }
  auto s = std::make_shared<ProxySession>(std::move(conn), std::move(codec), std::move(cfg),
                                          std::move(logger), this, id);
  std::unique_lock lk(mu_);
  // Asked again because mu_ was free while the session was built: another call may have registered
  // the same host, or disposal may have begun.
  if (raw_.count(host) != 0 || disposing_) {
    // Close calls Remove, which may lock mu_ itself and would deadlock if it were still held here.
    lk.unlock();
    // Closing removes nothing: it is not registered, and Remove checks identity.
    (void)s->Close();
    return Fail(Error(fmt::format("ip existed, ip: {}", host)));
  }
  sessions_[host] = s;
  raw_[host] = s.get();
  {
    std::lock_guard ck(count_mu_);
    ++count_;
  }
  return s;
}

void Manager::Remove(ProxySession* s) {
  {
    std::unique_lock lk(mu_, std::defer_lock);
    // During disposal the closing thread already holds mu_, so Remove goes without it and leaves
    // the maps alone; only count_ goes down.
    if (!disposing_) lk.lock();
    auto it = raw_.find(s->RemoteIp);
    if (it == raw_.end() || it->second != s) return;
    if (!disposing_) {
      raw_.erase(it);
      sessions_.erase(s->RemoteIp);
    }
  }
  std::lock_guard ck(count_mu_);
  --count_;
  count_cv_.notify_all();
}

std::shared_ptr<ProxySession> Manager::GetSessionByIp(const std::string& host) const {
  std::shared_lock lk(mu_);
  auto it = sessions_.find(host);
  return it == sessions_.end() ? nullptr : it->second.lock();
}

int Manager::Count() const {
  std::lock_guard ck(count_mu_);
  return count_;
}

void Manager::Dispose() {
  dispose_once_.Do([this] {
    std::vector<std::shared_ptr<ProxySession>> open;
    {
      std::unique_lock lk(mu_);
      disposing_ = true;
      for (auto& [host, w] : sessions_) {
        if (auto s = w.lock()) open.push_back(s);
      }
      for (auto& s : open) (void)s->Close();
    }
    std::unique_lock ck(count_mu_);
    count_cv_.wait(ck, [this] { return count_ <= 0; });
  });
}

}  // namespace pos::xnet
