/*
 * Turns byte counts into weight units and filters out repeated values.
 */
#include "updater/update/worker_progress.h"

#include "updater/update/task_thread.h"

namespace brelvo {

bool WorkerProgress::Take(std::int64_t done, std::int64_t total, int* units) {
  // Division rounds down: weight 50 at 33 percent gives 16.
  int now = weight_ * ProgressPercent(done, total, 0) / 100;
  if (now == last_units_) return false;
  last_units_ = now;
  *units = now;
  return true;
}

}  // namespace brelvo
