/*
 * Runs the installed hook or, without one, splits the configured command into a program and its
 * arguments and spawns it with all three standard streams on the null device.
 */
#include "platform/system_restart.h"

#include <mutex>
#include <utility>

#include "platform/command_line_args.h"
#include "platform/process.h"

#ifndef CORVANE_RESTART_COMMAND
#define CORVANE_RESTART_COMMAND "systemctl reboot"
#endif

namespace platform {

namespace {

std::mutex hook_mu;
std::function<bool()> restart_hook;  // guarded by hook_mu

}  // namespace

void SetSystemRestartHook(std::function<bool()> hook) {
  std::lock_guard lock(hook_mu);
  restart_hook = std::move(hook);
}

bool RequestSystemRestart() {
  std::function<bool()> hook;
  {
    std::lock_guard lock(hook_mu);
    // The hook is copied so that it runs without the lock; it may then call SetSystemRestartHook
    // without a deadlock.
    hook = restart_hook;
  }
  if (hook) return hook();
  std::vector<std::string> words = SplitCommandLine(CORVANE_RESTART_COMMAND);
  if (words.empty()) return false;
  SpawnOptions opts;
  opts.program = words.front();
  opts.args.assign(words.begin() + 1, words.end());
  opts.in = opts.out = opts.err = Stdio::kNull;
  return Spawn(opts).has_value();
}

}  // namespace platform
