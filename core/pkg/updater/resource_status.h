// The front-end bundle folders below resources/ and the bundle status, on disk and in memory.
#pragma once

#include <optional>
#include <string>

#include "core/pkg/updater/records.h"
#include "core/pkg/updater/settings.h"
#include "pkg/base/error.h"

namespace pos::updater {

// The bundle paths below one resource folder.
struct ResourcePaths {
  explicit ResourcePaths(const std::string& resource_dir);
  std::string dist;       // bundle in use
  std::string dist_new;   // bundle waiting for the next start
  std::string dist_back;  // previous bundle
  std::string download;   // downloaded archives
  std::string status;     // status.json
};

// Reads status.json and keeps it as the in-memory status; a `ready` without version takes the
// whole `now`. On failure the in-memory status is left as it was.
Result<ResourceStatus> loadRsrcStatus(const ResourcePaths& paths);

// Writes status.json (serialised with every other writer; replaced whole, never torn).
pos::Status storageLocalRsrcStatus(const ResourcePaths& paths, const ResourceStatus& s);

// The in-memory status; none until status.json was read.
std::optional<ResourceStatus> LocalResourceStatus();

// The in-memory status, reading status.json first when none is in memory.
Result<ResourceStatus> EnsureResourceStatus(const ResourcePaths& paths);

// True when the status names a ready bundle newer than the one in use: the next start swaps
// dist_new in.
bool BundleWaiting(const ResourceStatus& s);

// Removes dist_new. When the in-memory status names a bundle waiting there, status.json is first
// rewritten (and flushed) to name none, and only then is the folder removed: a removal cut off
// half-way never leaves a partial bundle that the next start would swap in.
pos::Status removePrepared(const ResourcePaths& paths);

// Updates one record of the in-memory status (no effect when none is in memory).
void SetLocalReady(const DistStatus& d);
void SetLocalNow(const DistStatus& d);
void SetLocalBack(const DistStatus& d);

// Forgets the process-wide state of the checks (status, main version). For tests.
void ResetStateForTests();

}  // namespace pos::updater
