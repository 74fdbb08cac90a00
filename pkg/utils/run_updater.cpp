#include "pkg/utils/run_updater.h"

#include <fmt/format.h>

#include <mutex>
#include <thread>
#include <vector>

#include "pkg/utils/exec_dir.h"
#include "pkg/utils/exist.h"
#include "platform/process.h"
#include "platform/process_table.h"

namespace pos::utils {

namespace {

std::mutex& StartedMu() {
  static std::mutex mu;
  return mu;
}

std::vector<pid_t>& Started() {  // guarded by StartedMu(); updaters not yet reaped
  static std::vector<pid_t> pids;
  return pids;
}

// The updater is not waited for; those that have ended since are reaped here.
void ReapStarted() {
  std::lock_guard lk(StartedMu());
  std::erase_if(Started(), [](pid_t pid) {
    auto r = platform::TryWait(pid);
    return !r || r->has_value();
  });
}

}  // namespace

Status killProcess(std::string_view image_name) {
  if (!platform::IsProcessRunning(image_name, platform::NameMatch::kExact)) return {};
  platform::EndProcessesByName(image_name, platform::EndMode::kForce, platform::NameMatch::kExact);
  ReapStarted();  // an updater of ours that was ended is gone only once reaped
  auto until = std::chrono::steady_clock::now() + kKillWait;
  while (platform::IsProcessRunning(image_name, platform::NameMatch::kExact)) {
    if (std::chrono::steady_clock::now() >= until) {
      return Fail(fmt::format("failed to kill process {}: still running", image_name));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ReapStarted();
  }
  ReapStarted();
  return {};
}

Status RunUpdaterIn(const std::string& exec_dir, std::string_view name) {
  const std::string dir = exec_dir + "/update";
  const std::string path = dir + "/" + std::string(name);
  if (auto e = Exist(path); e && !*e) return Fail(fmt::format("updater not found: {}", path));
  if (auto st = killProcess(name); !st) {
    return Fail(Wrap("failed to kill existing updater process", st.error()));
  }
  ReapStarted();
  platform::SpawnOptions opts;
  opts.program = path;
  opts.dir = dir;
  opts.in = opts.out = opts.err = platform::Stdio::kNull;
  opts.new_group = true;
  auto child = platform::Spawn(opts);
  if (!child) {
    return Fail(Wrap("failed to start updater", Error::FromErrno(child.error().value())));
  }
  std::lock_guard lk(StartedMu());
  Started().push_back(child->pid);
  return {};
}

Status RunUpdater() {
  auto dir = GetExecDir();
  if (!dir) return Fail(Wrap("failed to get exec dir", dir.error()));
  return RunUpdaterIn(*dir);
}

}  // namespace pos::utils
