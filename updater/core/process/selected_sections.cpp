/*
 * Accepts whatever sections were selected: the check reads no state and returns true.
 */
#include "updater/core/process/update_process.h"

namespace brelvo {

bool CUpdateProcess::CheckSelectedSections() { return true; }

}  // namespace brelvo
