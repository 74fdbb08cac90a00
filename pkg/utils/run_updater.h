// Ending a running updater and starting the updater Brelvo from the program's `update` folder.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "pkg/base/error.h"

namespace pos::utils {

// The updater's program name: Brelvo with the platform's executable suffix (none here).
inline constexpr const char* kUpdaterName = "Brelvo";
// How long killProcess waits for the ended processes to be gone.
inline constexpr std::chrono::milliseconds kKillWait{2000};

// Ends, by force, every process of the current user whose program name is exactly `image_name`,
// and waits (at most kKillWait) until none is left. Succeeds when there was none.
Status killProcess(std::string_view image_name);

// Starts <exec_dir>/update/<name> (the updater) with no arguments in <exec_dir>/update, without
// waiting for it, after ending every running process of that name. Fails with "updater not
// found: <path>" when it is missing, "failed to kill existing updater process: ..." or "failed
// to start updater: ...".
Status RunUpdaterIn(const std::string& exec_dir, std::string_view name = kUpdaterName);

// RunUpdaterIn in the program's own folder (GetExecDir).
Status RunUpdater();

}  // namespace pos::utils
