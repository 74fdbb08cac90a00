#include "cmd/pos/supervisor.h"

#include "platform/exit_status.h"
#include "platform/process.h"

namespace pos::cmd {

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
    if (!status || !status->Exited(platform::kRestartExitStatus)) return started;
  }
}

}  // namespace pos::cmd
