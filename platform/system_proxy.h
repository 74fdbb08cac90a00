// The system's proxy for an address (the stand-in for the Windows connection settings with their
// automatic configuration script): libproxy, which reads the desktop's and the environment's
// proxy configuration and evaluates a configured script.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The proxies to try for `url`, in order, as libproxy names them: "direct://" for no proxy,
// otherwise "http://host:port", "socks5://host:port" and the like. {"direct://"} when nothing is
// configured or libproxy cannot answer. Any thread may call it.
std::vector<std::string> SystemProxiesFor(const std::string& url);

}  // namespace platform
