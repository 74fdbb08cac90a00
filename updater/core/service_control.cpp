/*
 * Queries and stops systemd units by running a systemctl program, and translates its answers into
 * the kService state numbers. StopService only sends the request; a caller that needs the result
 * follows it with WaitForServiceStatus, which polls QueryState until the wanted state appears or
 * the time is used up. The scripted manager plays back prepared states and records stop requests,
 * with a mutex around its shared lists and counter.
 */
#include "updater/core/service_control.h"

#include <fmt/format.h>

#include <thread>

#include "platform/process.h"
#include "updater/core/log.h"

namespace brelvo {

namespace {

// Runs the program and gives its standard output and exit status; none when it can't start.
std::optional<std::pair<std::string, int>> Run(const std::string& program,
                                               std::vector<std::string> args) {
  platform::SpawnOptions opts;
  opts.program = program;
  opts.args = std::move(args);
  opts.in = platform::Stdio::kNull;
  opts.out = platform::Stdio::kPipe;
  opts.err = platform::Stdio::kNull;
  auto child = platform::Spawn(opts);
  if (!child) return std::nullopt;
  std::string out;
  char buf[4096];
  // The output is read to its end before the wait for the exit: a child that has filled the pipe
  // blocks in its write and would never exit. An interrupted read is retried; end of file or
  // another error ends the loop.
  for (;;) {
    ssize_t n = read(child->stdout_fd, buf, sizeof(buf));
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  child->ClosePipes();
  auto status = platform::Wait(child->pid);
  if (!status) return std::nullopt;
  // A child killed by a signal gets -1, so a caller that tests for 0 sees it as failed.
  return std::make_pair(out, status->signaled ? -1 : status->code);
}

// Returns the value of the first "name=value" line. The whole name must match: for "ActiveState",
// the line "ActiveState=active" gives "active", while "ActiveStateX=1" is passed over. A missing
// property and an empty value both give the empty text.
std::string Property(const std::string& text, std::string_view name) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == '=') {
      return std::string(line.substr(name.size() + 1));
    }
    start = end + 1;
  }
  return "";
}

}  // namespace

SystemctlServiceManager::SystemctlServiceManager(std::string program, bool user)
    : program_(std::move(program)), user_(user) {}

std::optional<int> SystemctlServiceManager::QueryState(std::string_view service) {
  std::vector<std::string> args;
  if (user_) args.push_back("--user");
  // The "--" keeps a service name that begins with a dash from being read as an option.
  args.insert(args.end(), {"show", "--property=LoadState,ActiveState", "--", std::string(service)});
  auto result = Run(program_, std::move(args));
  if (!result || result->second != 0) return std::nullopt;
  // systemctl show can exit with 0 for a unit that doesn't exist and report it as not loaded, so
  // the exit status alone doesn't prove that the service is there.
  if (Property(result->first, "LoadState") != "loaded") return std::nullopt;
  std::string active = Property(result->first, "ActiveState");
  if (active == "active" || active == "reloading") return kServiceRunning;
  if (active == "activating") return kServiceStartPending;
  if (active == "deactivating") return kServiceStopPending;
  // A failed unit no longer runs, so it counts as stopped. A state outside these lists gives none,
  // which makes WaitForServiceStatus return false at once.
  if (active == "inactive" || active == "failed") return kServiceStopped;
  return std::nullopt;
}

bool SystemctlServiceManager::RequestStop(std::string_view service) {
  if (!QueryState(service)) return false;
  std::vector<std::string> args;
  if (user_) args.push_back("--user");
  // With --no-block, systemctl returns once the stop is queued, so a slow shutdown doesn't hold up
  // the caller.
  args.insert(args.end(), {"stop", "--no-block", "--", std::string(service)});
  Run(program_, std::move(args));  // the outcome of the stop itself isn't awaited
  return true;
}

void ScriptedServiceManager::Script(const std::string& service, std::vector<int> states) {
  std::lock_guard lock(mu_);
  scripts_.emplace_back(service, std::deque<int>(states.begin(), states.end()));
}

std::optional<int> ScriptedServiceManager::QueryState(std::string_view service) {
  std::lock_guard lock(mu_);
  ++queries_;
  for (auto& [name, states] : scripts_) {
    if (name != service || states.empty()) continue;
    int state = states.front();
    // The last state is kept and repeats: a script of {4, 1} answers 4, 1, 1 and so on. A second
    // script for the same name is therefore reached only if the first one was empty.
    if (states.size() > 1) states.pop_front();
    return state;
  }
  return std::nullopt;
}

bool ScriptedServiceManager::RequestStop(std::string_view service) {
  std::lock_guard lock(mu_);
  for (const auto& script : scripts_) {
    // The name alone decides here: a service scripted without states accepts a stop, although
    // QueryState gives none for it.
    if (script.first == service) {
      stops_.emplace_back(service);
      return true;
    }
  }
  return false;
}

std::vector<std::string> ScriptedServiceManager::StopRequests() const {
  std::lock_guard lock(mu_);
  return stops_;
}

int ScriptedServiceManager::QueryCount() const {
  std::lock_guard lock(mu_);
  return queries_;
}

ServiceManager& SystemServiceManager() {
  static SystemctlServiceManager manager;
  return manager;
}

std::string ServiceStateName(int state) {
  switch (state) {
    case kServiceStopped:
      return "SERVICE_STOPPED";
    case kServiceStartPending:
      return "SERVICE_START_PENDING";
    case kServiceStopPending:
      return "SERVICE_STOP_PENDING";
    case kServiceRunning:
      return "SERVICE_RUNNING";
    case kServiceContinuePending:
      return "SERVICE_CONTINUE_PENDING";
    case kServicePausePending:
      return "SERVICE_PAUSE_PENDING";
    case kServicePaused:
      return "SERVICE_PAUSED";
  }
  return fmt::format("Unkown service status name:{}", state);
}

bool StopService(const std::string* machine, std::string_view service, ServiceManager& manager) {
  // A null or empty machine name means this computer; any other is refused without asking the
  // manager.
  if (machine != nullptr && !machine->empty()) return false;
  return manager.RequestStop(service);
}

bool WaitForServiceStatus(const std::string* machine, std::string_view service, int desired,
                          std::uint32_t timeout_ms, std::uint32_t poll_ms, ServiceManager& manager,
                          std::chrono::milliseconds settle) {
  if (machine != nullptr && !machine->empty()) return false;
  CLog& log = CLog::GetInstance();
  const std::string desired_name = ServiceStateName(desired);
  std::uint32_t elapsed = 0;
  for (;;) {
    std::optional<int> state = manager.QueryState(service);
    if (!state) return false;
    log.WriteFormat("WaitForServiceStatus: {} to {} (now is {})", service, desired_name,
                    ServiceStateName(*state));
    if (*state == desired) {
      log.WriteFormat("WaitForServiceStatus: {} to {} DONE", service, desired_name);
      // This pause happens on success only, even when the first query already matches, and isn't
      // counted against the timeout.
      std::this_thread::sleep_for(settle);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    // Only the sleeps are counted, not the time that queries take. With a timeout of 1000 and a
    // poll of 500, the state is queried after 0, 500 and 1000 ms of sleep, since 1000 isn't yet
    // over the limit; the next sleep makes it 1500 and the wait gives up without another query.
    elapsed += poll_ms;
    if (timeout_ms != kServiceWaitForever && elapsed > timeout_ms) {
      log.WriteFormat("WaitForServiceStatus: {} to {} ERROR_TIMEOUT", service, desired_name);
      return false;
    }
  }
}

}  // namespace brelvo
