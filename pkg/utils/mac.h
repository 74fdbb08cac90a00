// The MAC address that identifies the station while it is not yet bound.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/error.h"
#include "platform/net_interfaces.h"

namespace pos::utils {

// True when `addr` (an IP address text without prefix) lies in 10/8, 172.16/12, 192.168/16,
// 100.64/10 or fd00::/8. A text that does not parse is not private.
bool isPrivateIP(std::string_view addr);

// Chooses the MAC address among `interfaces` (in the system's order): interfaces that are down
// are skipped; the first private address of the non-loopback interfaces, then of the loopback
// ones, decides; without one, the last other address seen does. Gives the interface's hardware
// address as lower-case "xx:xx:..." text, the empty text when it has none, or an error when no
// IP address was seen at all.
Result<std::string> ExtractMacFrom(const std::vector<platform::NetInterface>& interfaces);

// ExtractMacFrom over the machine's own interfaces.
Result<std::string> ExtractMac();

}  // namespace pos::utils
