#include "cmd/pos/supervisor.h"

#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/pos/config/config.h"
#include "pkg/base/log/filelog/file_logger.h"
#include "platform/exit_status.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace pos::cmd {

namespace {

// The worker's log file is named by conf.yml in its working folder, relative to that folder.
void noteSignal(const std::string& dir, int sig) {
  namespace fs = std::filesystem;
  auto cfg = core::config::ReadConf((fs::path(dir) / "conf.yml").string()).conf.logger;
  fs::path logs = cfg.file.dir.empty() ? fs::path(".") : fs::path(cfg.file.dir);
  if (logs.is_relative()) cfg.file.dir = (fs::path(dir) / logs).string();
  (void)log::filelog::WriteEntry(
      cfg, log::Level::kError,
      fmt::format("worker ended by signal {} ({})", platform::SignalName(sig), sig));
}

// The running worker, as the signal forwarder sees it.
struct Running {
  std::mutex mu;
  pid_t worker = -1;      // guarded by mu; -1 while none runs or it has been reaped
  bool stopping = false;  // guarded by mu; a stop signal came: no further worker is started
};

// Passes each stop signal on to the running worker (SIGINT as SIGINT, the others as SIGTERM)
// until `waiter` is woken.
void forwardStopSignals(platform::StopSignalWaiter& waiter, Running& run) {
  while (auto sig = waiter.Wait()) {
    std::lock_guard lk(run.mu);
    run.stopping = true;
    if (run.worker > 0) {
      (void)platform::Kill(
          run.worker, *sig == SIGINT ? platform::Signal::kInterrupt : platform::Signal::kTerminate);
    }
  }
}

}  // namespace

int superviseWorker(const std::string& program, const std::vector<std::string>& args,
                    const std::string& dir) {
  platform::BlockStopSignals();
  platform::SpawnOptions o;
  o.program = program;
  o.args = {"-w", "true"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.dir = dir;
  o.in = o.out = o.err = platform::Stdio::kNull;

  Running run;
  auto waiter = platform::StopSignalWaiter::Create();
  std::jthread forwarder;
  if (waiter) forwarder = std::jthread([&] { forwardStopSignals(*waiter, run); });

  int started = 0;
  for (;;) {
    pid_t pid = -1;
    {
      std::lock_guard lk(run.mu);
      if (run.stopping) break;
      auto child = platform::Spawn(o);
      if (!child) break;
      pid = run.worker = child->pid;
    }
    ++started;
    // Reaped only under the lock, so that a forwarded signal never reaches a reused pid.
    (void)platform::WaitEnded(pid);
    std::expected<platform::ExitStatus, std::error_code> status;
    bool stopping = false;
    {
      std::lock_guard lk(run.mu);
      status = platform::Wait(pid);
      run.worker = -1;
      stopping = run.stopping;
    }
    if (status && status->signaled) noteSignal(dir, status->signal);
    if (stopping || !status || !status->Exited(platform::kRestartExitStatus)) break;
  }
  if (waiter) waiter->Wake();
  return started;
}

}  // namespace pos::cmd
