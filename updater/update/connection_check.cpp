/*
 * Decides whether the machine is online by trying TCP connections to two configurable sites.
 * CheckInternetConnection copies the site pair, holds an AutodialOff guard while it probes, and
 * has the guard's destructor restore the registry value on return. The pair lives inside Sites(),
 * and the getter and setter touch it under sites_mu.
 */
#include "updater/update/connection_check.h"

#include <mutex>
#include <optional>

#include "platform/tcp_probe.h"
#include "updater/core/settings.h"
#include "updater/core/test_reset.h"

namespace brelvo {

namespace {

using platform::RegistryHive;
using platform::RegistryType;

std::mutex sites_mu;
ConnectionTestSites& Sites() {
  static ConnectionTestSites sites;
  // Runs once, on first use, as a function-local static does even with several threads. The
  // callback uses SetConnectionTestSites, so a reset takes sites_mu too.
  static const bool registered = [] {
    RegisterResetForTests([] { SetConnectionTestSites(ConnectionTestSites{}); });
    return true;
  }();
  (void)registered;
  return sites;
}

// Switches automatic dialling off for its lifetime when it is on, and puts the value back
// exactly as it was at its end.
class AutodialOff {
 public:
  explicit AutodialOff(platform::RegistryStore& store) : store_(store) {
    if (GetAutodialSetting(store_) != 1) return;
    // GetAutodialSetting gives just 1, 0 or -1, so the raw value is read again for an exact
    // restore: binary 7,0,0,0 must not come back as 1,0,0,0. saved_ stays empty if the write
    // fails, and the destructor then writes nothing.
    auto value = store_.GetValue(RegistryHive::kCurrentUser, kInternetSettingsKey, kAutodialValue);
    if (value && SetAutodialSetting(store_, false)) saved_ = *value;
  }
  ~AutodialOff() {
    if (!saved_) return;
    if (saved_->type == RegistryType::kDword) {
      store_.SetDword(RegistryHive::kCurrentUser, kInternetSettingsKey, kAutodialValue,
                      saved_->dword);
    } else {
      store_.SetBinary(RegistryHive::kCurrentUser, kInternetSettingsKey, kAutodialValue,
                       saved_->bytes);
    }
  }

 private:
  platform::RegistryStore& store_;
  std::optional<platform::RegistryValue> saved_;
};

}  // namespace

void SetConnectionTestSites(const ConnectionTestSites& sites) {
  ConnectionTestSites& current = Sites();
  std::lock_guard lock(sites_mu);
  current = sites;
}

ConnectionTestSites GetConnectionTestSites() {
  ConnectionTestSites& current = Sites();
  std::lock_guard lock(sites_mu);
  return current;
}

std::int32_t GetAutodialSetting(platform::RegistryStore& store) {
  auto value = store.GetValue(RegistryHive::kCurrentUser, kInternetSettingsKey, kAutodialValue);
  if (!value) return -1;
  if (value->type == RegistryType::kDword) return value->dword != 0 ? 1 : 0;
  if (value->type == RegistryType::kBinary && value->bytes.size() == 4) {
    std::uint32_t v = 0;
    // Works from the last byte down, so the first byte is the lowest: 1,2,0,0 gives 513.
    for (int i = 3; i >= 0; --i) v = (v << 8) | value->bytes[static_cast<size_t>(i)];
    return v != 0 ? 1 : 0;
  }
  return -1;
}

bool SetAutodialSetting(platform::RegistryStore& store, bool on) {
  auto value = store.GetValue(RegistryHive::kCurrentUser, kInternetSettingsKey, kAutodialValue);
  if (!value) return false;
  if (value->type == RegistryType::kDword) {
    return !store.SetDword(RegistryHive::kCurrentUser, kInternetSettingsKey, kAutodialValue,
                           on ? 1 : 0);
  }
  if (value->type == RegistryType::kBinary && value->bytes.size() == 4) {
    std::vector<std::uint8_t> bytes = value->bytes;
    bytes[0] = on ? 1 : 0;
    return !store.SetBinary(RegistryHive::kCurrentUser, kInternetSettingsKey, kAutodialValue,
                            bytes);
  }
  return false;
}

bool CanConnectToHost(const std::string& site, std::chrono::milliseconds timeout) {
  std::string host = site;
  int port = 80;
  auto colon = site.rfind(':');
  if (colon != std::string::npos && site.find(':') == colon) {
    host = site.substr(0, colon);
    port = std::atoi(site.c_str() + colon + 1);
  }
  return platform::CanConnectTcp(host, port, timeout);
}

bool CheckInternetConnection(platform::RegistryStore& store) {
  int ms = CSettings::GetInstance().GetServerTimeout();
  std::chrono::milliseconds timeout(ms > 0 ? ms : 3000);
  ConnectionTestSites sites = GetConnectionTestSites();
  AutodialOff autodial(store);
  // Kept as two results because || on the calls themselves would skip the second site once the
  // first answered.
  bool first = CanConnectToHost(sites.first, timeout);
  bool second = CanConnectToHost(sites.second, timeout);
  return first || second;
}

bool CheckInternetConnection() {
  return CheckInternetConnection(platform::RegistryStore::Default());
}

}  // namespace brelvo
