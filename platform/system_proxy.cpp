#include "platform/system_proxy.h"

#include <proxy.h>

#include <mutex>

namespace platform {

std::vector<std::string> SystemProxiesFor(const std::string& url) {
  // One factory for the process: it caches the configuration and its script.
  static std::mutex mu;
  static pxProxyFactory* factory = px_proxy_factory_new();
  std::vector<std::string> out;
  {
    std::lock_guard lock(mu);
    if (factory != nullptr) {
      char** proxies = px_proxy_factory_get_proxies(factory, url.c_str());
      for (char** p = proxies; p != nullptr && *p != nullptr; ++p) out.emplace_back(*p);
      if (proxies != nullptr) px_proxy_factory_free_proxies(proxies);
    }
  }
  if (out.empty()) out.emplace_back("direct://");
  return out;
}

}  // namespace platform
