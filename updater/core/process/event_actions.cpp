#include "updater/core/process/update_process.h"

namespace brelvo {

void CUpdateProcess::HandleEvent(int /*event*/) {}

}  // namespace brelvo
