// The front-end bundle at start: swapping in a prepared bundle, restoring the previous one, and
// the version text shown to the page.
#pragma once

#include <string>

#include "core/pkg/updater/resource_status.h"
#include "pkg/base/log/logger.h"

namespace pos::updater {

// Run at start, before the HTTP server and the windows. Swaps a prepared bundle (dist_new, named
// as ready in status.json with a greater version than now) into dist, keeping the old one as
// dist_back; restores dist_back when dist is missing, also after a failed swap. A swap cut off at
// any step is completed, and a status.json whose ready bundle is not in dist_new any more is
// rewritten to name the bundle in dist. A dist_new that does not hold the entries and file sizes
// recorded when it was prepared is never swapped in: it is marked as no longer ready, removed
// and logged. A dist that does not hold what was recorded of it is replaced by dist_back, and
// status.json then names that bundle in use. Gives true when a bundle is in place in
// resources/dist.
bool CheckLocalResource(log::Logger& l);

// The swap: dist -> dist_back, dist_new -> dist, the folder flushed, then status.json names the
// new bundle as now and the old one as back. The previous dist_back is dropped only once dist
// exists; a failed rename of dist_new or flush of the folder puts the old dist back.
// A failure to write status.json is logged and is no failure of the swap.
pos::Status updateDistDir(const ResourcePaths& paths, log::Logger& l);

// The main version cut after its last "." joined with the ready bundle version
// (2.4.13.0 and 7 give 2.4.13.7).
std::string GetCurVersion(log::Logger& l);

}  // namespace pos::updater
