/*
 * Decides how an address is reached. GetProxyType maps the settings' text to a number, and Resolve
 * either answers from the settings or lets ResolveAutoDetect walk the list the system gives. Each
 * path assigns the whole result, so nothing of the caller's earlier ProxyInfo remains.
 */
#include "updater/update/proxy_settings.h"

#include "platform/system_proxy.h"
#include "updater/core/settings.h"

namespace brelvo {

std::string ProxyTypeName(int type) {
  switch (type) {
    case PROXY_DIRECTCONNECTION:
      return "PROXY_DIRECTCONNECTION";
    case PROXY_AUTODETECT:
      return "PROXY_AUTODETECT";
    case PROXY_MANUAL:
      return "PROXY_MANUAL";
    case PROXY_AUTOCONFIGURL:
      return "PROXY_AUTOCONFIGURL";
    default:
      return std::to_string(type);
  }
}

CProxySettings& CProxySettings::GetInstance() {
  static CProxySettings instance;
  return instance;
}

int CProxySettings::GetProxyType() const {
  const std::string type = CSettings::GetInstance().GetProxyType();
  if (type == "directconnection") return PROXY_DIRECTCONNECTION;
  if (type == "manual") return PROXY_MANUAL;
  if (type == "autoconfigurl") return PROXY_AUTOCONFIGURL;
  return PROXY_AUTODETECT;
}

bool CProxySettings::Resolve(const std::string& url, ProxyInfo* info) const {
  const CSettings& settings = CSettings::GetInstance();
  switch (GetProxyType()) {
    case PROXY_DIRECTCONNECTION:
      *info = ProxyInfo{ACCESS_DIRECT, "", ""};
      return true;
    case PROXY_MANUAL: {
      bool ftp = url.size() >= 4 && (url[0] | 0x20) == 'f' && (url[1] | 0x20) == 't' &&
                 (url[2] | 0x20) == 'p' && url[3] == ':';
      *info = ProxyInfo{ACCESS_PROXY, ftp ? settings.GetProxyFtp() : settings.GetProxyHttp(), ""};
      return true;
    }
    default:
      return ResolveAutoDetect(url, info);
  }
}

bool CProxySettings::ResolveAutoDetect(const std::string& url, ProxyInfo* info) const {
  *info = ProxyInfo{};
  // The first usable entry wins; those without a scheme or a server are skipped.
  for (const std::string& proxy : platform::SystemProxiesFor(url)) {
    if (proxy.starts_with("direct://")) {
      info->access_type = ACCESS_DIRECT;
      return true;
    }
    auto scheme_end = proxy.find("://");
    if (scheme_end == std::string::npos) continue;
    std::string scheme = proxy.substr(0, scheme_end);
    std::string rest = proxy.substr(scheme_end + 3);
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.empty()) continue;
    info->access_type = ACCESS_PROXY;
    info->proxy_server = scheme == "http" ? rest : scheme + "://" + rest;
    return true;
  }
  // No usable entry: the result stays ACCESS_PRECONFIG with an empty server.
  return true;
}

}  // namespace brelvo
