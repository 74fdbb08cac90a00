/*
 * Replaces a running updater with a fresh one. RunUpdater finds the program's folder and passes it
 * to RunUpdaterIn, which ends running copies through killProcess before it starts the new one with
 * StartUnwaited. The check for the file comes before the kill, so a missing updater leaves a
 * running one alone.
 */
#include "pkg/utils/run_updater.h"

#include <fmt/format.h>

#include <thread>

#include "pkg/utils/exec_dir.h"
#include "pkg/utils/exist.h"
#include "pkg/utils/start_unwaited.h"
#include "platform/process_table.h"

namespace pos::utils {

Status killProcess(std::string_view image_name) {
  if (!platform::IsProcessRunning(image_name, platform::NameMatch::kExact)) return {};
  platform::EndProcessesByName(image_name, platform::EndMode::kForce, platform::NameMatch::kExact);
  ReapUnwaited();  // an updater of ours that was ended is gone only once reaped
  auto until = std::chrono::steady_clock::now() + kKillWait;
  while (platform::IsProcessRunning(image_name, platform::NameMatch::kExact)) {
    if (std::chrono::steady_clock::now() >= until) {
      return Fail(fmt::format("failed to kill process {}: still running", image_name));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A child that ends during the sleep needs reaping too, or the loop would go on seeing it
    // until the deadline.
    ReapUnwaited();
  }
  ReapUnwaited();
  return {};
}

Status RunUpdaterIn(const std::string& exec_dir, std::string_view name) {
  const std::string dir = exec_dir + "/update";
  const std::string path = dir + "/" + std::string(name);
  // Only a definite "not there" stops here; when the test itself fails, the run goes on.
  if (auto e = Exist(path); e && !*e) return Fail(fmt::format("updater not found: {}", path));
  if (auto st = killProcess(name); !st) {
    return Fail(Wrap("failed to kill existing updater process", st.error()));
  }
  if (auto child = StartUnwaited(path, {}, dir); !child) {
    return Fail(Wrap("failed to start updater", Error::FromCode(child.error())));
  }
  return {};
}

Status RunUpdater() {
  auto dir = GetExecDir();
  if (!dir) return Fail(Wrap("failed to get exec dir", dir.error()));
  return RunUpdaterIn(*dir);
}

}  // namespace pos::utils
