/*
 * Starts children that nobody waits for and keeps their pids in one list under a mutex, because an
 * ended child stays a zombie until its parent waits for it. Each start first reaps those that have
 * ended, which keeps the list short.
 */
#include "pkg/utils/start_unwaited.h"

#include <mutex>

#include "platform/process.h"

namespace pos::utils {

namespace {

std::mutex& StartedMu() {
  static std::mutex mu;
  return mu;
}

std::vector<pid_t>& Started() {  // guarded by StartedMu(); not yet reaped
  static std::vector<pid_t> pids;
  return pids;
}

}  // namespace

void ReapUnwaited() {
  std::lock_guard lk(StartedMu());
  std::erase_if(Started(), [](pid_t pid) {
    auto r = platform::TryWait(pid);
    // A failed wait or a delivered result drops the pid; an empty result keeps it for a later
    // call.
    return !r || r->has_value();
  });
}

std::expected<pid_t, std::error_code> StartUnwaited(const std::string& program,
                                                    std::vector<std::string> args,
                                                    const std::string& dir) {
  ReapUnwaited();
  platform::SpawnOptions opts;
  opts.program = program;
  opts.args = std::move(args);
  opts.dir = dir;
  opts.in = opts.out = opts.err = platform::Stdio::kNull;
  opts.new_group = true;
  auto child = platform::Spawn(opts);
  if (!child) return std::unexpected(child.error());
  // Locked only now, since ReapUnwaited above takes the same non-recursive mutex.
  std::lock_guard lk(StartedMu());
  Started().push_back(child->pid);
  return child->pid;
}

}  // namespace pos::utils
