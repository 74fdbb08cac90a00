/*
 * Keeps a process-wide map of servers by name and builds the page server that goes into it. A
 * lookup takes the lock shared; making and registering take it exclusively, after a first try
 * through GetSvr. MakePageServer itself never touches the map, so it can run while that lock is
 * held.
 */
#include "core/pos/controller/page_server.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "pkg/transport/static_files.h"

namespace pos::core::controller {

namespace {

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<transport::HttpServer>, std::less<>> svrs;  // guarded by mu
};

Registry& svrs() {
  static Registry r;
  return r;
}

}  // namespace

std::shared_ptr<transport::HttpServer> GetSvr(std::string_view name) {
  auto& r = svrs();
  std::shared_lock lk(r.mu);
  auto it = r.svrs.find(name);
  // The caller gets shared ownership, so the server outlives a later clearing of the map.
  return it == r.svrs.end() ? nullptr : it->second;
}

void ResetServersForTests() {
  auto& r = svrs();
  std::unique_lock lk(r.mu);
  r.svrs.clear();
}

Result<std::shared_ptr<transport::HttpServer>> MakePageServer(const PageServerOptions& opts,
                                                              log::Logger& logger) {
  transport::ServerConfig cfg{"127.0.0.1", 0, opts.debug};
  auto svr = transport::NewServer(cfg, logger);
  if (!svr) return svr;
  transport::ServeStatic(**svr, "/assets", opts.assets_root + "/dist");
  (*svr)->Post(kActivePattern, ActiveProxyHandle((*svr)->Info().Address, opts.send), kMaxBodyBytes,
               transport::BodyErrors::kHandler);
  return svr;
}

Result<std::shared_ptr<transport::HttpServer>> NewPageHttpServerWith(const PageServerOptions& opts,
                                                                     log::Logger& logger) {
  if (auto s = GetSvr(kPageServerName)) return s;
  auto& r = svrs();
  std::unique_lock lk(r.mu);
  // Another caller may have registered the server between GetSvr's unlock and this lock. Without
  // this second look two servers could be made. The opts of a later call are ignored.
  if (auto it = r.svrs.find(kPageServerName); it != r.svrs.end()) return it->second;
  auto svr = MakePageServer(opts, logger);
  // A failure registers nothing, so the next call tries again.
  if (!svr) return svr;
  r.svrs.emplace(kPageServerName, *svr);
  return svr;
}

}  // namespace pos::core::controller
