// Which proxy the HTTP worker uses for an address: the settings file's [PROXY] choice, or the
// system's proxy configuration (libproxy) for automatic detection.
#pragma once

#include <cstdint>
#include <string>

namespace brelvo {

// Proxy types; their names are also what the HTTP worker logs for an access type of that number.
inline constexpr int PROXY_DIRECTCONNECTION = 0;
inline constexpr int PROXY_AUTODETECT = 1;
inline constexpr int PROXY_MANUAL = 2;
inline constexpr int PROXY_AUTOCONFIGURL = 3;

// Access types of a session: 0 the system's preconfigured connection (here: direct, since the
// system's configuration is what automatic detection reads), 1 direct, 3 through the named proxy.
inline constexpr int ACCESS_PRECONFIG = 0;
inline constexpr int ACCESS_DIRECT = 1;
inline constexpr int ACCESS_PROXY = 3;

// The result of a resolution. An empty proxy server means: no explicit proxy.
struct ProxyInfo {
  std::int32_t access_type = ACCESS_PRECONFIG;
  std::string proxy_server;  // "host:port" or a proxy URL ("socks5://host:port")
  std::string bypass_list;
};

// "PROXY_MANUAL" for 2 and the other three names; any other number in decimal.
std::string ProxyTypeName(int type);

// The resolver singleton; it keeps no state between resolutions. Any thread may use it.
class CProxySettings {
 public:
  static CProxySettings& GetInstance();

  // The proxy type of the settings' [PROXY] TYPE: "directconnection", "manual" and
  // "autoconfigurl" name theirs; anything else (the empty text too) is PROXY_AUTODETECT.
  int GetProxyType() const;

  // Fills `info` for `url`: direct connection gives access type 1; manual gives access type 3
  // with the [PROXY] FTP server for an "ftp" address and the HTTP server for any other;
  // automatic detection and the automatic configuration URL ask the system (ResolveAutoDetect).
  // Always true.
  bool Resolve(const std::string& url, ProxyInfo* info) const;

  // The system's answer: the first proxy it names for the address, access type 3 with that
  // server, or access type 1 with none when it says "direct". Always true.
  bool ResolveAutoDetect(const std::string& url, ProxyInfo* info) const;

  CProxySettings(const CProxySettings&) = delete;
  CProxySettings& operator=(const CProxySettings&) = delete;

 private:
  CProxySettings() = default;
};

}  // namespace brelvo
