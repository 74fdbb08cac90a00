// Stopping a system service and waiting for it to reach a state, with the updater's log lines.
// The services are reached through `ServiceManager`: systemctl here, a scripted fake in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvo {

// Service states with the Windows numbers.
inline constexpr int kServiceStopped = 1;
inline constexpr int kServiceStartPending = 2;
inline constexpr int kServiceStopPending = 3;
inline constexpr int kServiceRunning = 4;
inline constexpr int kServiceContinuePending = 5;
inline constexpr int kServicePausePending = 6;
inline constexpr int kServicePaused = 7;

// A time-out that means "wait without end".
inline constexpr std::uint32_t kServiceWaitForever = 0xFFFFFFFFu;

// How long WaitForServiceStatus pauses after the service reached the wanted state.
inline constexpr std::chrono::milliseconds kServiceSettleTime{1000};

// The service control of the system. Calls may block for the time the system takes to answer.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // The service's current state (1-7, or what the system reports), none when the service can't
  // be found or asked.
  virtual std::optional<int> QueryState(std::string_view service) = 0;
  // Asks the service to stop without waiting for it; false when it can't be found or asked.
  virtual bool RequestStop(std::string_view service) = 0;
};

// systemctl, started with an argument vector and "--" before the service name, so a name can't
// be taken for an option. States: active and reloading 4, activating 2, deactivating 3,
// inactive and failed 1; a unit that isn't loaded counts as missing.
class SystemctlServiceManager : public ServiceManager {
 public:
  // `program` is the systemctl to run (tests give a stand-in); `user` adds "--user".
  explicit SystemctlServiceManager(std::string program = "systemctl", bool user = false);
  std::optional<int> QueryState(std::string_view service) override;
  bool RequestStop(std::string_view service) override;

 private:
  std::string program_;
  bool user_;
};

// A fake whose states follow a script: each query takes the next state of the service's list and
// the last one stays. Unknown services are missing. Safe to use from several threads.
class ScriptedServiceManager : public ServiceManager {
 public:
  void Script(const std::string& service, std::vector<int> states);
  std::optional<int> QueryState(std::string_view service) override;
  bool RequestStop(std::string_view service) override;
  // Services asked to stop, in order.
  std::vector<std::string> StopRequests() const;
  int QueryCount() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::deque<int>>> scripts_;  // guarded by mu_
  std::vector<std::string> stops_;                                // guarded by mu_
  int queries_ = 0;                                               // guarded by mu_
};

// The system's service manager (systemctl), made on first use.
ServiceManager& SystemServiceManager();

// The log name of a state ("SERVICE_STOPPED"); "Unkown service status name:<n>" for others.
std::string ServiceStateName(int state);

// Asks the service to stop on the local machine. A machine name (remote control) is not
// supported here: false. True means only that the stop was asked for.
bool StopService(const std::string* machine, std::string_view service,
                 ServiceManager& manager = SystemServiceManager());

// Polls the service every `poll_ms` until it reaches `desired` (log lines
// "WaitForServiceStatus: <service> to <desired> (now is <current>)", then "... DONE" and true
// after `settle`), or until more than `timeout_ms` passed ("... ERROR_TIMEOUT", false), or a query
// fails (false, no line). kServiceWaitForever waits without end.
bool WaitForServiceStatus(const std::string* machine, std::string_view service, int desired,
                          std::uint32_t timeout_ms, std::uint32_t poll_ms,
                          ServiceManager& manager = SystemServiceManager(),
                          std::chrono::milliseconds settle = kServiceSettleTime);

}  // namespace brelvo
