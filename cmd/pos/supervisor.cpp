#include "cmd/pos/supervisor.h"

#include <filesystem>

#include "core/pos/config/config.h"
#include "pkg/log/filelog/file_logger.h"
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

}  // namespace

int superviseWorker(const std::string& program, const std::vector<std::string>& args,
                    const std::string& dir) {
  platform::SpawnOptions o;
  o.program = program;
  o.args = {"-w", "true"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.dir = dir;
  o.in = o.out = o.err = platform::Stdio::kNull;
  int started = 0;
  for (;;) {
    auto child = platform::Spawn(o);
    if (!child) return started;
    ++started;
    auto status = platform::Wait(child->pid);
    if (status && status->signaled) noteSignal(dir, status->signal);
    if (!status || !status->Exited(platform::kRestartExitStatus)) return started;
  }
}

}  // namespace pos::cmd
