/*
 * Defines FinishUpdate with an empty body, so a call changes nothing.
 */
#include "updater/core/process/update_process.h"

namespace brelvo {

void CUpdateProcess::FinishUpdate() {}

}  // namespace brelvo
