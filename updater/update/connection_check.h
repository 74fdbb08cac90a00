// The check whether the machine can reach the internet before the version check downloads:
// a look-up and a TCP connection to port 80 of two test sites, with automatic dialling switched
// off meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/registry_store.h"

namespace brelvo {

// The two test sites, tried in this order: host names of public web sites, each optionally with
// ":port" (80 when none is given).
struct ConnectionTestSites {
  std::string first = "www.baidu.com";
  std::string second = "www.qq.com";
};

// The sites the check tries; the defaults until set (tests use loopback servers).
void SetConnectionTestSites(const ConnectionTestSites& sites);
ConnectionTestSites GetConnectionTestSites();

// The automatic-dialling switch: "EnableAutodial" under HKEY_CURRENT_USER
// "Software\Microsoft\Windows\CurrentVersion\Internet Settings" of the registry stand-in.
inline constexpr const char* kInternetSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr const char* kAutodialValue = "EnableAutodial";

// 1 when the switch is on, 0 when off (a DWORD, or a 4-byte binary value, non-zero or zero);
// -1 when it is missing or of another type or size.
std::int32_t GetAutodialSetting(platform::RegistryStore& store);
// Sets a DWORD to 1 or 0, or the first byte of a 4-byte binary value (keeping the other three);
// false when the value is missing, of another kind, or cannot be written.
bool SetAutodialSetting(platform::RegistryStore& store, bool on);

// Whether a TCP connection to the site ("host" or "host:port") can be made within `timeout`.
bool CanConnectToHost(const std::string& site, std::chrono::milliseconds timeout);

// True when either test site answers; both are always tried, in order, each within the settings'
// server time-out (3000 ms when that is not positive). An automatic-dialling switch that is on is
// off during the check and on again afterwards, on every path.
bool CheckInternetConnection(platform::RegistryStore& store);
bool CheckInternetConnection();

}  // namespace brelvo
