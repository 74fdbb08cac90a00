// The entry point of pos: the stopper (-stop), the worker (-w) or the supervisor.
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/pos/flags.h"
#include "cmd/pos/supervisor.h"
#include "cmd/pos/worker_services.h"
#include "core/pos/config/config.h"
#include "core/pos/run.h"
#include "core/pos/stop_event.h"
#include "pkg/base/log/filelog/file_logger.h"
#include "pkg/dirs.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace {

void Print(std::FILE* to, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

}  // namespace

int main(int argc, char** argv) {
  platform::IgnoreBrokenPipe();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  bool stop = false, worker = false;
  pos::cmd::FlagSet flags(argc > 0 ? argv[0] : "pos");
  flags.Bool("stop", &stop, "停止正在运行的程序");
  flags.Bool("w", &worker, "is worker");
  std::string diag;
  switch (flags.Parse(args, &diag)) {
    case pos::cmd::FlagSet::Result::kHelp:
      Print(stderr, diag);
      return 0;
    case pos::cmd::FlagSet::Result::kError:
      Print(stderr, diag);
      return 2;
    case pos::cmd::FlagSet::Result::kOk:
      break;
  }

  if (stop) {
    Print(stdout, "正在停止程序...\n");
    if (auto st = pos::core::SignalStopEvent(); !st) {
      Print(stderr, "停止程序失败: " + st.error().Text() + "\n");
      return 1;
    }
    Print(stdout, "程序已停止\n");
    return 0;
  }

  if (worker) {
    // Before any thread exists, so that only the shell's signal task receives them.
    platform::BlockStopSignals();
    pos::core::config::LoadConf();
    // Settings set aside go into the log file that the worker's logger is about to open.
    for (const auto& note : pos::core::config::confNotes()) {
      (void)pos::log::filelog::WriteEntry(pos::core::config::conf().logger, pos::log::Level::kWarn,
                                          note);
    }
    if (auto st = pos::core::Run(pos::cmd::WorkerServices()); !st) {
      Print(stderr, st.error().Text() + "\n");
      return 1;
    }
    return 0;
  }

  // The supervisor passes the stop signals on to its worker; blocked before any thread exists.
  platform::BlockStopSignals();
  // The supervisor finds its own program through the system, not through argv[0].
  auto self = platform::ExecutablePath();
  if (!self) return 0;
  pos::cmd::superviseWorker(*self, args, pos::baseDir());
  return 0;
}
